// What a sync pushes has been scanned (and what the remote's owner removed
// stays removed): commits made while sync was off, or
// holding files that no payload commit listed, do not reach the remote with
// a secret in them, and the scan of a push is paid once per new object.
#include <gtest/gtest.h>

#include <functional>

#include "common/sync/outgoing_secrets.hpp"
#include "qel/home.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "secret_samples.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

std::string a_token() { return secret_samples()[3].text; }
std::string token_body() { return secret_samples()[3].body; }

void set_sync(SyncState state) {
  SyncSettings sync = load_sync_settings();
  sync.state = state;
  ASSERT_FALSE(save_sync_settings(sync));
}

// Agent tolvo with one clean commit on the remote.
struct PushingAgent : SyncedAgent {
  PushingAgent() {
    write_text(worktree / "notes.md", "first\n");
    EXPECT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "first"));
  }
  [[nodiscard]] std::string remote_log() const {
    return git_ok(remote(), {"log", "--min-parents=1", "--format=%s", "a-tolvo"});
  }
  [[nodiscard]] std::string remote_history() const {
    return git_ok(remote(), {"log", "--all", "-p", "--binary", "--format=%B"});
  }
};

TEST(PushScan, ACommitThatNoGuardSawDoesNotLeaveWithASecret) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> commit;  // makes a commit the payload's guard did not scan
    std::string shown;                            // where the refusal says the secret is
  } cases[] = {
      {"a commit made while sync was off",
       [](const fs::path& worktree) {
         set_sync(SyncState::Declined);
         write_text(worktree / "daemon.log", "started\n" + a_token() + "\n");
         ASSERT_TRUE(commit_agent_payload("tolvo", {"daemon.log"}, "log"));
         set_sync(SyncState::Enabled);
       },
       "daemon.log, line 2: GitHub token"},
      {"a file committed by another program",
       [](const fs::path& worktree) {
         write_text(worktree / "keys" / "k.txt", a_token() + "\n");
         git_ok(worktree, {"add", "keys/k.txt"});
         git_ok(worktree, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "keys"});
       },
       "keys/k.txt, line 1: GitHub token"},
      {"a message written by another program",
       [](const fs::path& worktree) {
         git_ok(worktree,
                {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", a_token()});
       },
       ", line 1: GitHub token"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PushingAgent agent;
    row.commit(agent.worktree);
    write_text(agent.worktree / "notes.md", "second\n");
    ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "notes"));
    EXPECT_EQ(agent.remote_log(), "first");
    // The refusal is the agent's own: its record holds it, the home's stays
    // clean.
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
    const std::vector<AgentSyncTrouble> troubles = agent_sync_troubles();
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_EQ(troubles[0].agent, "tolvo");
    const std::string reason = troubles[0].last_failure_reason.value_or("");
    EXPECT_NE(reason.find("secret found before the push: "), std::string::npos) << reason;
    EXPECT_NE(reason.find(row.shown + "; nothing of a-tolvo was pushed"), std::string::npos) << reason;
    EXPECT_EQ(reason.find(token_body()), std::string::npos) << reason;
    EXPECT_EQ(agent.remote_history().find(token_body()), std::string::npos);
  }
}

TEST(PushScan, AnAllowedPathOrTheGuardOffLetsThePushGo) {
  const struct {
    const char* name;
    SecretGuardSettings guard;
  } cases[] = {
      {"the path allowed", {.allowed_paths = {{"tolvo", {"fixtures"}}}}},
      {"the guard off", {.enabled = false}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    PushingAgent agent;
    set_sync(SyncState::Declined);
    write_text(agent.worktree / "fixtures" / "k.txt", a_token() + "\n");
    ASSERT_TRUE(commit_agent_payload("tolvo", {"fixtures"}, "fixtures"));
    set_sync(SyncState::Enabled);
    ASSERT_FALSE(save_secret_guard_settings(row.guard));
    write_text(agent.worktree / "notes.md", "second\n");
    ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "notes"));
    EXPECT_EQ(agent.remote_log(), "notes\nfixtures\nfirst");
  }
}

TEST(PushScan, AnObjectFoundCleanIsNotReadAgain) {
  PushingAgent agent;
  const fs::path scanned = seed_path() / "qel-scanned-objects";
  const std::string before = read_text(scanned);
  EXPECT_NE(before.find(git_ok(agent.worktree, {"rev-parse", "HEAD:notes.md"})), std::string::npos);
  // An object listed as scanned is passed over: a secret in it, placed
  // there behind the guard's back, shows that the list is what decides.
  set_sync(SyncState::Declined);
  write_text(agent.worktree / "daemon.log", a_token() + "\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"daemon.log"}, "log"));
  set_sync(SyncState::Enabled);
  write_text(scanned, before + git_ok(agent.worktree, {"rev-parse", "HEAD:daemon.log"}) + "\n");
  const auto found = sync::first_outgoing_secret("a-tolvo", agent.worktree, std::chrono::seconds(10));
  ASSERT_TRUE(found) << debug_string(found.error());
  EXPECT_EQ(*found, std::nullopt);
  write_text(scanned, before);
  const auto again = sync::first_outgoing_secret("a-tolvo", agent.worktree, std::chrono::seconds(10));
  ASSERT_TRUE(again) << debug_string(again.error());
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->finding, (SecretFinding{"daemon.log", 1, SecretKind::GitHubToken}));
}

TEST(PushScan, EnableSaysWhichCommitsASyncWillNotPush) {
  PushingAgent agent;
  set_sync(SyncState::Declined);
  write_text(agent.worktree / "daemon.log", "started\n" + a_token() + "\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"daemon.log"}, "log"));
  const auto enabled = enable_sync(platform::path_to_text(agent.remote()));
  ASSERT_TRUE(enabled) << enabled.error().message();
  EXPECT_EQ(enabled->secrets_held_back,
            std::vector<std::string>{"a-tolvo holds a secret in commits not on the remote: daemon.log, line 2: "
                                     "GitHub token; a sync will not push them: take the secret out, rewrite the "
                                     "commits not on the remote (qel doctor shows how), or allow the path in the "
                                     "\"secret_guard\" member of settings.json"});
  EXPECT_EQ(agent.remote_log(), "first");
  // Nothing to say once the commits are clean.
  git_ok(agent.worktree, {"reset", "-q", "--hard", "HEAD~1"});
  const auto again = enable_sync(platform::path_to_text(agent.remote()));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->secrets_held_back, std::vector<std::string>{});
}

TEST(Replay, DropsTheCommitsTheRemotesOwnerRemoved) {
  PushingAgent agent;
  // Another machine pushes a commit, which this one brings in.
  const TempDir elsewhere;
  const fs::path clone = elsewhere.path() / "clone";
  git_ok(elsewhere.path(), {"clone", "-q", "-b", "a-tolvo", platform::path_to_text(agent.remote()), "clone"});
  write_text(clone / "scrubbed.md", "pushed by mistake\n");
  git_ok(clone, {"add", "scrubbed.md"});
  git_ok(clone, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "scrubbed"});
  git_ok(clone, {"push", "-q", "origin", "a-tolvo"});
  write_text(agent.worktree / "notes.md", "second\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "second"));
  ASSERT_EQ(agent.remote_log(), "second\nscrubbed\nfirst");
  // The owner takes both out again, and another machine pushes on.
  git_ok(clone, {"fetch", "-q", "origin"});
  git_ok(clone, {"reset", "-q", "--hard", "origin/a-tolvo~2"});
  write_text(clone / "plan.md", "plan\n");
  git_ok(clone, {"add", "plan.md"});
  git_ok(clone, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "plan"});
  git_ok(clone, {"push", "-q", "-f", "origin", "HEAD:a-tolvo"});
  // This machine's next commit is replayed alone onto what the remote holds.
  write_text(agent.worktree / "notes.md", "third\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "third"));
  EXPECT_EQ(agent.remote_log(), "third\nplan\nfirst");
  EXPECT_FALSE(fs::exists(agent.worktree / "scrubbed.md"));
}

}  // namespace
}  // namespace qel::test
