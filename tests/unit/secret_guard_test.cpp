// The secret guard of payload commits and its settings: while sync is on,
// a file holding a secret is not committed and stays as it was; with sync
// off, the guard off or the path allowed, the commit is made as ever.
#include <gtest/gtest.h>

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
  GuardedAgent() {
    write_text(worktree / "notes.md", "first\n");
    EXPECT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "first"));
    head = git_ok(worktree, {"rev-parse", "HEAD"});
  }
  [[nodiscard]] std::string remote_log() const {
    return git_ok(remote(), {"log", "--min-parents=1", "--format=%s", "a-tolvo"});
  }
  std::string head;
};

std::string a_token() { return secret_samples()[3].text; }

TEST(SecretGuard, AFileWithASecretIsNotCommittedWhileSyncIsOn) {
  GuardedAgent agent;
  const fs::path log = agent.worktree / "daemon.log";
  for (const SecretSample& sample : secret_samples()) {
    SCOPED_TRACE(sample.name);
    write_text(agent.worktree / "notes.md", "second\n");
    write_text(log, log_with(sample.text));
    const auto written = fs::last_write_time(log);
    // The clean file listed first is not staged either: nothing is.
    const auto committed = commit_agent_payload("tolvo", {"notes.md", "daemon.log"}, "log");
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), TrackedError::secret_found({"daemon.log", 2, sample.kind}));
    EXPECT_EQ(to_string(committed.error()),
              "secret found: daemon.log, line 2: " + std::string(to_string(sample.kind)) +
                  "; nothing was committed (sync is on and would push it): take the secret out of the file, or "
                  "allow the path in the \"secret_guard\" member of settings.json");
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
  for (const LookAlike& look_alike : look_alikes()) text += look_alike.text + "\n";
  write_text(agent.worktree / "daemon.log", text);
  const auto committed = commit_agent_payload("tolvo", {"daemon.log"}, "look-alikes");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(agent.remote_log(), "look-alikes\nfirst");
}

TEST(SecretGuard, TheCommitIsMadeWhenNothingLeavesOrTheUserSaysSo) {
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
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    GuardedAgent agent;
    SyncSettings sync = load_sync_settings();
    sync.state = row.state;
    ASSERT_FALSE(save_sync_settings(sync));
    ASSERT_FALSE(save_secret_guard_settings(row.guard));
    const std::string file = row.guard.allowed_paths.empty() || row.guard.allowed_paths.at("tolvo")[0] == "daemon.log"
                                 ? "daemon.log"
                                 : "logs/daemon.log";
    write_text(agent.worktree / file, log_with(a_token()));
    const auto committed = commit_agent_payload("tolvo", {file}, "log");
    ASSERT_TRUE(committed) << debug_string(committed.error());
    EXPECT_EQ(git_ok(agent.worktree, {"log", "-1", "--format=%s"}), "log");
    EXPECT_EQ(agent.remote_log(), row.pushed ? "log\nfirst" : "first");
  }
}

TEST(SecretGuard, AllowedPathsAreEachAgentsOwn) {
  GuardedAgent agent;
  ASSERT_FALSE(
      save_secret_guard_settings({.allowed_paths = {{"tolvo", {"notes/keys.md"}}, {"other", {"daemon.log"}}}}));
  write_text(agent.worktree / "notes" / "keys.md", log_with(a_token()));
  write_text(agent.worktree / "daemon.log", log_with(a_token()));
  auto committed = commit_agent_payload("tolvo", {"daemon.log"}, "log");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), TrackedError::secret_found({"daemon.log", 2, SecretKind::GitHubToken}));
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
  const auto committed = commit_in_worktree(*project, {"daemon.log"}, "log", std::chrono::seconds(10));
  EXPECT_TRUE(committed) << debug_string(committed.error());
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
  const SecretGuardSettings guard{.allowed_paths = {{"tolvo", {"notes", "./logs//a.log", "", "."}}}};
  const struct {
    const char* agent;
    const char* path;
    bool allowed;
  } cases[] = {
      {"tolvo", "notes", true},           {"tolvo", "notes/keys.md", true},  {"tolvo", "./notes/x/y", true},
      {"tolvo", "notes2/keys.md", false}, {"tolvo", "logs/a.log", true},     {"tolvo", "logs/b.log", false},
      {"tolvo", "daemon.log", false},     {"other", "notes/keys.md", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.agent) + " " + row.path);
    EXPECT_EQ(allows_secret(guard, row.agent, row.path), row.allowed);
  }
}

}  // namespace
}  // namespace qel::test
