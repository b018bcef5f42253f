// Whose trouble a failed sync is: a refusal of one agent's branch holds back
// that agent alone, with its own back-off, and is shown until it syncs; the
// trouble of the remote itself backs off every agent.
#include <gtest/gtest.h>

#include <algorithm>

#include "qel/doctor.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "refusing_remote.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// The commit of `agent`'s branch that the remote has; empty when none.
std::string remote_tip(const fs::path& remote, const std::string& agent) {
  return git_ok(remote, {"for-each-ref", "--format=%(objectname)", "refs/heads/a-" + agent});
}

std::string local_tip(const fs::path& worktree) { return git_ok(worktree, {"rev-parse", "HEAD"}); }

// Commits `content` as `file` in `agent`'s worktree.
void commit(const fs::path& worktree, const std::string& agent, const std::string& file, const std::string& content) {
  write_text(worktree / file, content);
  const auto made = commit_agent_payload(agent, {file}, "payload");
  ASSERT_TRUE(made) << debug_string(made.error());
}

TEST(AgentTrouble, ARefusalOfOneAgentsBranchHoldsBackThatAgentAloneUntilItSyncs) {
  struct Row {
    const char* name;
    // Makes the remote refuse the pushes of agent "bad" (and only those).
    void (*refuse)(const fs::path& remote);
    std::string content;  // what "bad" commits
    bool for_a_secret;
  };
  const Row rows[] = {
      {"push protection", refuse_pushes_with_marker, "started\n" + std::string(kRefusedMarker) + "\n", true},
      {"a hook refusing its branch",
       [](const fs::path& remote) {
         write_script(remote / "hooks" / "pre-receive",
                      "while read old new ref; do\n"
                      "  [ \"$ref\" = refs/heads/a-bad ] && { echo 'a-bad is frozen by policy' >&2; exit 1; }\n"
                      "done\nexit 0\n");
       },
       "started\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SyncedHome home;
    const auto bad = ensure_agent_worktree("bad");
    const auto good = ensure_agent_worktree("good");
    ASSERT_TRUE(bad && good);
    row.refuse(home.remote());

    commit(*bad, "bad", "daemon.log", row.content);
    std::vector<AgentSyncTrouble> troubles = agent_sync_troubles();
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_EQ(troubles.front().agent, "bad");
    EXPECT_EQ(troubles.front().consecutive_failures, 1u);
    EXPECT_EQ(push_refusal(troubles.front().last_failure_reason.value_or("")).has_value(), row.for_a_secret);
    EXPECT_EQ(remote_tip(home.remote(), "bad"), "");
    // The remote itself is fine: the home's record holds nobody back.
    EXPECT_EQ(sync_status(load_sync_settings()).health, SyncHealth::Healthy);

    // Another agent's commit is on the remote at once.
    commit(*good, "good", "notes.md", "good\n");
    EXPECT_EQ(remote_tip(home.remote(), "good"), local_tip(*good));

    // The refused agent's next commit waits for its own back-off: no push,
    // no second count.
    commit(*bad, "bad", "notes.md", "more\n");
    EXPECT_EQ(agent_sync_troubles(), troubles);
    const SyncRunReport held = sync_agent("bad", BackOff::Honour).value();
    EXPECT_EQ(held.result, SyncRunResult::BackingOff);
    EXPECT_FALSE(held.every_agent_would_fail);
    EXPECT_EQ(held.retry_after, troubles.front().next_retry_after_ts);

    // The doctor names it with its fix: the secrets check for a secret, the
    // agents' check for any other refusal.
    const DoctorProblem problem = agent_sync_problem(troubles.front());
    EXPECT_TRUE(problem.fix.ends_with("qel sync 'bad' --now")) << problem.fix;
    const DoctorCheck agents = run_doctor_check("agent-syncs").value();
    const DoctorCheck secrets = run_doctor_check("secrets").value();
    EXPECT_EQ(agents.problems, row.for_a_secret ? std::vector<DoctorProblem>{} : std::vector{problem});
    if (row.for_a_secret) {
      EXPECT_NE(std::ranges::find(secrets.problems, problem), secrets.problems.end());
    } else {
      EXPECT_NE(problem.text.find("a-bad is frozen by policy"), std::string::npos) << problem.text;
    }

    // Mended on the remote's side: the agent's next sync clears its record.
    fs::remove(home.remote() / "hooks" / "pre-receive");
    EXPECT_EQ(sync_agent("bad", BackOff::Ignore)->result, SyncRunResult::Synced);
    EXPECT_EQ(agent_sync_troubles(), std::vector<AgentSyncTrouble>{});
    EXPECT_EQ(remote_tip(home.remote(), "bad"), local_tip(*bad));
    EXPECT_TRUE(run_doctor_check("agent-syncs")->ok());
  }
}

TEST(AgentTrouble, ARemoteThatCannotBeReachedBacksOffEveryAgent) {
  SyncedHome home;
  const auto first = ensure_agent_worktree("first");
  const auto second = ensure_agent_worktree("second");
  ASSERT_TRUE(first && second);
  // Nothing listens there: every agent's push fails the same way.
  ASSERT_TRUE(enable_sync("git://127.0.0.1:9/agents.git"));

  const auto expect_home_count = [](std::uint32_t count, std::int64_t delay) {
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, count);
    ASSERT_TRUE(record.last_failure_ts && record.next_retry_after_ts);
    EXPECT_EQ(
        seconds_until(*record.next_retry_after_ts).value_or(0) - seconds_until(*record.last_failure_ts).value_or(0),
        delay);
    EXPECT_EQ(sync_status(record).health, SyncHealth::BackingOff);
    EXPECT_EQ(agent_sync_troubles(), std::vector<AgentSyncTrouble>{});
  };
  commit(*first, "first", "notes.md", "one\n");
  expect_home_count(1, 60);
  // The home's back-off holds the other agent's commit too.
  commit(*second, "second", "notes.md", "one\n");
  expect_home_count(1, 60);
  const SyncRunReport held = sync_agent("second", BackOff::Honour).value();
  EXPECT_EQ(held.result, SyncRunResult::BackingOff);
  EXPECT_TRUE(held.every_agent_would_fail);

  const SyncRunReport tried = sync_agent("second", BackOff::Ignore).value();
  EXPECT_EQ(tried.result, SyncRunResult::Failed);
  EXPECT_TRUE(tried.every_agent_would_fail);
  expect_home_count(2, 300);
  EXPECT_EQ(sync_agent("first", BackOff::Ignore)->result, SyncRunResult::Failed);
  expect_home_count(3, 900);
}

}  // namespace
}  // namespace qel::test
