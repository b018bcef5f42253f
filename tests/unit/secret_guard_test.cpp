// The secret guard of payload commits and its settings: while sync is on,
// a file holding a secret is not committed and stays as it was; with sync
// off, the guard off or the path allowed, the commit is made as ever.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/home/secret_guard_json.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "secret_samples.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// The text of daemon.log with `secret` on its second line.
std::string log_with(const std::string& secret) { return "started\ntoken: " + secret + "\nstopped\n"; }

// Agent tolvo's worktree with one commit of a clean notes.md, synced.
struct GuardedAgent : SyncedAgent {
  // The base class sets up the home, worktree and remote before this body runs. A constructor
  // cannot use the ASSERT macros, which return from the function, so a failed first commit is
  // reported but the test goes on.
  GuardedAgent() {
    write_text(worktree / "notes.md", "first\n");
    EXPECT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "first"));
    head = git_ok(worktree, {"rev-parse", "HEAD"});
  }
  // Leaves out root commits, so a branch with only the first payload commit reads exactly "first".
  // Subjects come newest first: after a pushed commit "log" the text is "log\nfirst".
  [[nodiscard]] std::string remote_log() const {
    return git_ok(remote(), {"log", "--min-parents=1", "--format=%s", "a-tolvo"});
  }
  // Everything the remote's commits hold: messages, paths, contents and
  // link targets.
  [[nodiscard]] std::string remote_history() const {
    // With --all every ref of the remote is read, not just a-tolvo, so a secret pushed under
    // another branch would show up too.
    return git_ok(remote(), {"log", "--all", "-p", "--binary", "--format=%B"});
  }
  // The paths of the files HEAD's commit changed.
  [[nodiscard]] std::string committed_paths() const {
    // The empty format drops the commit's header and message, which leaves only file names to
    // compare.
    return git_ok(worktree, {"show", "--name-only", "--format=", "HEAD"});
  }
  // The hash of the commit "first". A refused commit must leave HEAD at this value.
  std::string head;
};

// The tests pair this sample with SecretKind::GitHubToken, so they depend on the order of
// secret_samples(): another kind at index 3 would break their expected errors.
std::string a_token() { return secret_samples()[3].text; }

TEST(SecretGuard, AFileWithASecretIsNotCommittedWhileSyncIsOn) {
  GuardedAgent agent;
  const fs::path log = agent.worktree / "daemon.log";
  // One agent serves all the samples. That works because each refusal must leave HEAD, the index
  // and the remote as they were, so a round that let something through would also disturb the
  // checks after it.
  for (const SecretSample& sample : secret_samples()) {
    SCOPED_TRACE(sample.name);
    // Gives the clean file a real change against HEAD. Without one, the empty index checked below
    // would prove nothing about notes.md.
    write_text(agent.worktree / "notes.md", "second\n");
    write_text(log, log_with(sample.text));
    // Taken before the commit, so that a guard which rewrote the file with the same bytes would
    // still be noticed by its time.
    const auto written = fs::last_write_time(log);
    // The clean file listed first is not staged either: nothing is.
    const auto committed = commit_agent_payload("tolvo", {"notes.md", "daemon.log"}, "log");
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), TrackedError::secret_found({"daemon.log", 2, sample.kind}));
    EXPECT_EQ(to_string(committed.error()),
              "secret found: daemon.log, line 2: " + std::string(to_string(sample.kind)) +
                  "; nothing was committed (sync is on and would push it): take the secret out of the file, or "
                  "allow the path in the \"secret_guard\" member of settings.json");
    // Neither text of the error nor the settings file may repeat the secret, since naming the
    // file, line and kind is enough to find it. The search is for the sample's body, so a partial
    // quote that holds the body is caught as well.
    for (const std::string& text : {to_string(committed.error()), debug_string(committed.error()),
                                    read_text(agent.home.path() / "settings.json")}) {
      EXPECT_EQ(text.find(sample.body), std::string::npos) << text;
    }
    EXPECT_EQ(read_text(log), log_with(sample.text));
    EXPECT_EQ(fs::last_write_time(log), written);
    EXPECT_EQ(git_ok(agent.worktree, {"rev-parse", "HEAD"}), agent.head);
    EXPECT_EQ(git_ok(agent.worktree, {"diff", "--cached", "--name-only"}), "");
  }
  EXPECT_EQ(agent.remote_log(), "first");
}

TEST(SecretGuard, LookAlikesAreCommittedAndPushed) {
  GuardedAgent agent;
  std::string text;
  // All look-alikes go into one file, a line feed after each, so a single false finding refuses
  // the whole commit and its error tells the line.
  for (const LookAlike& look_alike : look_alikes()) text += look_alike.text + "\n";
  write_text(agent.worktree / "daemon.log", text);
  const auto committed = commit_agent_payload("tolvo", {"daemon.log"}, "look-alikes");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(agent.remote_log(), "look-alikes\nfirst");
}

TEST(SecretGuard, TheCommitIsMadeWhenNothingLeavesOrTheUserSaysSo) {
  // The first two rows keep the commit on the machine because sync is not enabled. The other three
  // have sync on and are let through by the guard's settings, so their commit must also reach the
  // remote.
  const struct {
    const char* name;
    SyncState state;
    SecretGuardSettings guard;
    bool pushed;
  } cases[] = {
      {"sync declined: nothing leaves the machine", SyncState::Declined, {}, false},
      {"sync unset", SyncState::Unset, {}, false},
      {"the guard turned off", SyncState::Enabled, {.enabled = false}, true},
      {"the file allowed", SyncState::Enabled, {.allowed_paths = {{"tolvo", {"daemon.log"}}}}, true},
      {"its directory allowed", SyncState::Enabled, {.allowed_paths = {{"tolvo", {"./logs/"}}}}, true},
  };
  // Each row needs an agent of its own, since every commit here succeeds and would otherwise add
  // to the history the next row compares.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    GuardedAgent agent;
    // Loads the record and changes only its state, so that the other sync settings made by the
    // fixture are saved back as they were.
    SyncSettings sync = load_sync_settings();
    sync.state = row.state;
    // The save functions give something that tests true on failure, so false means the settings
    // were written.
    ASSERT_FALSE(save_sync_settings(sync));
    ASSERT_FALSE(save_secret_guard_settings(row.guard));
    // The empty check must come first, because at("tolvo") throws when the agent has no entry. The
    // row with "./logs/" is the only one that fails both tests, so its file goes to
    // logs/daemon.log; the others use daemon.log.
    const std::string file = row.guard.allowed_paths.empty() || row.guard.allowed_paths.at("tolvo")[0] == "daemon.log"
                                 ? "daemon.log"
                                 : "logs/daemon.log";
    write_text(agent.worktree / file, log_with(a_token()));
    const auto committed = commit_agent_payload("tolvo", {file}, "log");
    ASSERT_TRUE(committed) << debug_string(committed.error());
    // The local commit is made in every row; only the check after it depends on whether the row
    // pushes.
    EXPECT_EQ(git_ok(agent.worktree, {"log", "-1", "--format=%s"}), "log");
    EXPECT_EQ(agent.remote_log(), row.pushed ? "log\nfirst" : "first");
  }
}

TEST(SecretGuard, AllowedPathsAreEachAgentsOwn) {
  GuardedAgent agent;
  // The path daemon.log is allowed, but for agent "other". If the lists were merged or looked up
  // without the agent, the first commit below would pass.
  ASSERT_FALSE(
      save_secret_guard_settings({.allowed_paths = {{"tolvo", {"notes/keys.md"}}, {"other", {"daemon.log"}}}}));
  write_text(agent.worktree / "notes" / "keys.md", log_with(a_token()));
  write_text(agent.worktree / "daemon.log", log_with(a_token()));
  auto committed = commit_agent_payload("tolvo", {"daemon.log"}, "log");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), TrackedError::secret_found({"daemon.log", 2, SecretKind::GitHubToken}));
  // The refused daemon.log still lies in the worktree with its token. This commit passes all the
  // same, because it lists only the path allowed for tolvo.
  committed = commit_agent_payload("tolvo", {"notes/keys.md"}, "keys");
  EXPECT_TRUE(committed) << debug_string(committed.error());
}

TEST(SecretGuard, ADirectoryListedIsScannedWhole) {
  GuardedAgent agent;
  write_text(agent.worktree / "logs" / "a.log", "quiet\n");
  write_text(agent.worktree / "logs" / "deeper" / "b.log", "\n\n" + a_token() + "\n");
  const auto committed = commit_agent_payload("tolvo", {"logs"}, "logs");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), TrackedError::secret_found({"logs/deeper/b.log", 3, SecretKind::GitHubToken}));
}

TEST(SecretGuard, AProjectsCommitsAreNotScannedSinceTheyAreNeverPushed) {
  GuardedAgent agent;
  const auto project = ensure_worktree(TrackedKind::Project, "shop");
  ASSERT_TRUE(project) << debug_string(project.error());
  write_text(*project / "daemon.log", log_with(a_token()));
  // Calls commit_in_worktree directly, while sync is on and the guard has its default settings.
  // The same text listed through commit_agent_payload is refused, so the scan belongs to the
  // agent's path and not to this shared step.
  const auto committed = commit_in_worktree(*project, {"daemon.log"}, "log", std::chrono::seconds(10));
  EXPECT_TRUE(committed) << debug_string(committed.error());
}

TEST(PayloadCommit, AFailedCommitLeavesTheIndexAsItFoundIt) {
  GuardedAgent agent;
  // With sync off nothing is scanned: a file staged by a failed commit and
  // left in the index would go out, unscanned, with the next one.
  SyncSettings sync = load_sync_settings();
  sync.state = SyncState::Declined;
  ASSERT_FALSE(save_sync_settings(sync));
  const SecretSample key = secret_samples()[6];
  write_text(agent.worktree / "keys.txt", log_with(key.text));
  // The first path exists and the second does not, so git fails after it was given a file that
  // could be staged. The error must come from git and name missing.md, which shows that the guard
  // was not what stopped it.
  const auto failed = commit_agent_payload("tolvo", {"keys.txt", "missing.md"}, "keys");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, TrackedError::Kind::GitFailed);
  EXPECT_NE(failed.error().text.find("missing.md"), std::string::npos) << failed.error().text;
  EXPECT_EQ(git_ok(agent.worktree, {"diff", "--cached", "--name-only"}), "");
  // Turning sync on makes the next commit push. Were keys.txt still staged from the failed
  // attempt, this is where it could reach the remote.
  sync.state = SyncState::Enabled;
  ASSERT_FALSE(save_sync_settings(sync));
  write_text(agent.worktree / "notes.md", "second\n");
  const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "notes");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(agent.committed_paths(), "notes.md");
  EXPECT_EQ(agent.remote_log(), "notes\nfirst");
  EXPECT_EQ(agent.remote_history().find(key.body), std::string::npos);
}

TEST(PayloadCommit, ACommitHoldsOnlyItsListedFilesWhateverElseIsStaged) {
  GuardedAgent agent;
  write_text(agent.worktree / "other.txt", log_with(a_token()));
  // Stages a file with a token by hand, outside the commit function. The commit below must neither
  // include it nor be refused because of it, as only listed paths count.
  git_ok(agent.worktree, {"add", "other.txt"});
  write_text(agent.worktree / "notes.md", "second\n");
  const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "notes");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(agent.committed_paths(), "notes.md");
  // What someone else staged stays theirs: staged, not committed.
  EXPECT_EQ(git_ok(agent.worktree, {"diff", "--cached", "--name-only"}), "other.txt");
  EXPECT_EQ(agent.remote_log(), "notes\nfirst");
  EXPECT_EQ(agent.remote_history().find(a_token()), std::string::npos);
}

TEST(SecretGuard, PathsAreJudgedByWhereTheyLie) {
  // Lives outside the loop so that every row can link to the same directory, which is removed only
  // after the last row.
  const TempDir outside;
  // Paths are compared after their dots are resolved: "fixtures/../leak.txt" becomes "leak.txt",
  // which is not below "fixtures" and is refused under its short name. An allowed
  // "docs/../leak.txt" becomes "leak.txt" and covers it, while "../leak.txt" leaves the worktree
  // and covers nothing. A listed path that leads outside is refused as such, spelled as it was
  // listed.
  const struct {
    const char* name;
    std::vector<std::string> allowed;
    std::string listed;
    std::optional<TrackedError> refused;  // nothing: committed
  } cases[] = {
      {"a way up out of an allowed directory",
       {"fixtures"},
       "fixtures/../leak.txt",
       TrackedError::secret_found({"leak.txt", 2, SecretKind::GitHubToken})},
      {"an allowed directory spelled with dots", {"fixtures"}, "./fixtures/./keys.txt", std::nullopt},
      {"an allowed path spelled with a way up", {"docs/../leak.txt"}, "leak.txt", std::nullopt},
      {"an allowed path that leaves the worktree",
       {"../leak.txt"},
       "leak.txt",
       TrackedError::secret_found({"leak.txt", 2, SecretKind::GitHubToken})},
      {"a path up out of the worktree", {}, "../outside.txt", TrackedError::path_outside("../outside.txt")},
      {"a path through a link out of the worktree",
       {},
       "escape/outside.txt",
       TrackedError::path_outside("escape/outside.txt")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    GuardedAgent agent;
    ASSERT_FALSE(save_secret_guard_settings({.allowed_paths = {{"tolvo", row.allowed}}}));
    // All files are made for every row, so rows differ only in the allowed and listed paths. Both
    // outside.txt files exist, which means their refusal comes from where they lie and not from a
    // missing file.
    write_text(agent.worktree / "leak.txt", log_with(a_token()));
    write_text(agent.worktree / "fixtures" / "keys.txt", log_with(a_token()));
    write_text(agent.worktree.parent_path() / "outside.txt", log_with(a_token()));
    write_text(outside.path() / "outside.txt", log_with(a_token()));
    fs::create_symlink(outside.path(), agent.worktree / "escape");
    const auto committed = commit_agent_payload("tolvo", {row.listed}, "listed");
    if (row.refused) {
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error(), *row.refused);
      EXPECT_EQ(agent.remote_log(), "first");
      EXPECT_EQ(agent.remote_history().find(a_token()), std::string::npos);
      EXPECT_EQ(to_string(committed.error()).find(a_token()), std::string::npos);
    } else {
      ASSERT_TRUE(committed) << debug_string(committed.error());
      EXPECT_EQ(agent.remote_log(), "listed\nfirst");
    }
    // Holds for both outcomes: a refused commit staged nothing, and after a made one the index
    // equals the new HEAD.
    EXPECT_EQ(git_ok(agent.worktree, {"diff", "--cached", "--name-only"}), "");
  }
}

TEST(SecretGuard, TheMessageALinksTargetAndAPathAreScannedLikeAFile) {
  const struct {
    const char* name;
    std::function<std::string(const fs::path&)> make;  // writes the entry, gives its path
    std::string message;
    TrackedError refused;
  } cases[] = {
      {"the message",
       [](const fs::path& worktree) {
         // The file itself is clean, so only the message can cause the refusal. The token stands
         // on the message's second line.
         write_text(worktree / "notes.md", "second\n");
         return std::string("notes.md");
       },
       "notes\nthe token is " + a_token(),
       TrackedError::secret_found({"the commit message", 2, SecretKind::GitHubToken})},
      {"a link's target",
       [](const fs::path& worktree) {
         fs::create_symlink(a_token(), worktree / "current");
         return std::string("current");
       },
       "link", TrackedError::secret_found({"current", 1, SecretKind::GitHubToken})},
      {"a file's name",
       [](const fs::path& worktree) {
         // The content is clean and only the name holds the token. The error therefore cannot give
         // the path as it does elsewhere and uses fixed words in its place.
         write_text(worktree / "keys" / (a_token() + ".txt"), "quiet\n");
         return std::string("keys");
       },
       "named", TrackedError::secret_found({"the path of a listed file", 1, SecretKind::GitHubToken})},
      {"a file in UTF-16",
       [](const fs::path& worktree) {
         std::string bytes = "\xFF\xFE";
         // Little endian UTF-16: each ASCII character is followed by a zero byte, so "to" becomes
         // 't', 0, 'o', 0. A plain byte search would not see the token in one piece.
         for (const char c : log_with(a_token())) bytes += std::string{c, '\0'};
         write_text(worktree / "out.txt", bytes);
         return std::string("out.txt");
       },
       "utf-16", TrackedError::secret_found({"out.txt", 2, SecretKind::GitHubToken})},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    GuardedAgent agent;
    const std::string listed = row.make(agent.worktree);
    const auto committed = commit_agent_payload("tolvo", {listed}, row.message);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), row.refused);
    for (const std::string& text : {to_string(committed.error()), debug_string(committed.error())}) {
      EXPECT_EQ(text.find(secret_samples()[3].body), std::string::npos) << text;
    }
    EXPECT_EQ(agent.remote_log(), "first");
    EXPECT_EQ(agent.remote_history().find(secret_samples()[3].body), std::string::npos);
  }
}

TEST(SecretGuardSettings, AreTheirOwnMemberOfSettingsJson) {
  const TempHome home;
  const fs::path file = home.path() / "settings.json";
  EXPECT_EQ(load_secret_guard_settings(), SecretGuardSettings{});
  write_text(file, R"({"theme": "dark", "sync": {"state": "enabled", "remote_url": "r.git"}})");
  const SecretGuardSettings guard{.enabled = false, .allowed_paths = {{"tolvo", {"notes/keys.md", "logs"}}}};
  ASSERT_FALSE(save_secret_guard_settings(guard));
  EXPECT_EQ(load_secret_guard_settings(), guard);
  EXPECT_EQ(load_sync_settings().remote_url, "r.git");
  // A save of the sync record keeps the guard's member, and the other way round.
  SyncSettings sync = load_sync_settings();
  sync.consecutive_failures = 3;
  ASSERT_FALSE(save_sync_settings(sync));
  EXPECT_EQ(load_secret_guard_settings(), guard);
  // The whole text is compared to pin the order of members and the layout. The unrelated "theme"
  // survives both saves, the sync member is written with its unset values as null, and the new
  // guard member comes last.
  EXPECT_EQ(read_text(file), R"({
  "theme": "dark",
  "sync": {
    "state": "enabled",
    "remote_url": "r.git",
    "last_prompted_ts": null,
    "remind_after_ts": null,
    "acked_ts": null,
    "consecutive_failures": 3,
    "recovered_aborts": 0,
    "last_failure_ts": null,
    "last_failure_reason": null,
    "next_retry_after_ts": null
  },
  "secret_guard": {
    "enabled": false,
    "allowed_paths": {
      "tolvo": [
        "notes/keys.md",
        "logs"
      ]
    }
  }
})");
}

TEST(SecretGuardSettings, AMemberOfAnotherFormLeavesTheGuardOn) {
  // An unknown member such as "extra" is ignored, but one value of the wrong type discards the
  // whole member. In the last three rows "enabled": false is dropped along with the bad list, so a
  // damaged setting cannot turn the guard off.
  const struct {
    const char* member;
    bool readable;
    SecretGuardSettings settings;
  } cases[] = {
      {R"({})", true, {}},
      {R"({"enabled": false, "extra": 1})", true, {.enabled = false}},
      {R"({"allowed_paths": {"tolvo": []}})", true, {.allowed_paths = {{"tolvo", {}}}}},
      {R"(false)", false, {}},
      {R"({"enabled": "no"})", false, {}},
      {R"({"enabled": false, "allowed_paths": ["daemon.log"]})", false, {}},
      {R"({"enabled": false, "allowed_paths": {"tolvo": "daemon.log"}})", false, {}},
      {R"({"enabled": false, "allowed_paths": {"tolvo": [1]}})", false, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.member);
    const SecretGuardRead read = secret_guard_from_text(std::string(R"({"secret_guard": )") + row.member + "}");
    EXPECT_EQ(read.readable, row.readable);
    EXPECT_EQ(read.settings, row.settings);
  }
  EXPECT_TRUE(secret_guard_from_text("not json").readable) << "no member, nothing wrong with it";
}

TEST(SecretGuardSettings, AnAllowedPathCoversItselfAndWhatIsBelowIt) {
  // The second entry reduces to "logs/a.log". The empty entry, "." and the one that leads out of
  // the worktree cover nothing, so they do not open the whole worktree: daemon.log stays refused.
  const SecretGuardSettings guard{.allowed_paths = {{"tolvo", {"notes", "./logs//a.log", "", ".", "x/../../up"}}}};
  // Matching goes by whole path parts: "notes" covers "notes/keys.md" but not "notes2/keys.md".
  // The asked path is resolved too, so "x/../notes/k.md" is allowed and "notes/../leak.txt" is
  // not.
  const struct {
    const char* agent;
    const char* path;
    bool allowed;
  } cases[] = {
      {"tolvo", "notes", true},           {"tolvo", "notes/keys.md", true},  {"tolvo", "./notes/x/y", true},
      {"tolvo", "notes2/keys.md", false}, {"tolvo", "logs/a.log", true},     {"tolvo", "logs/b.log", false},
      {"tolvo", "daemon.log", false},     {"other", "notes/keys.md", false}, {"tolvo", "notes/../leak.txt", false},
      {"tolvo", "x/../notes/k.md", true}, {"tolvo", "../up", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.agent) + " " + row.path);
    EXPECT_EQ(allows_secret(guard, row.agent, row.path), row.allowed);
  }
}

}  // namespace
}  // namespace qel::test
