// The sync in the background: payload commits return once their commit is
// made, and a process of its own (here the test worker, as `qel sync
// --background` would) brings the remote up to date, one at a time per
// home, losing nothing when it is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/text.hpp"
#include "git_servers.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"
#include "workers.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A synced home whose payload commits sync in the background, run by the
// test worker.
struct BackgroundHome : SyncedHome {
  BackgroundHome() { EXPECT_FALSE(save_background_sync(true)); }

  // Writes `file` in the agent's worktree and commits it; returns how long
  // the call took.
  static Clock::duration commit(const std::string& agent, const std::string& file, const std::string& content) {
    const auto worktree = ensure_agent_worktree(agent);
    EXPECT_TRUE(worktree) << debug_string(worktree.error());
    if (!worktree) return {};
    write_text(*worktree / file, content);
    const auto start = Clock::now();
    const auto committed = commit_agent_payload(agent, {file}, "payload " + file);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(committed) << debug_string(committed.error());
    return took;
  }

  ScopedEnv program{"QEL_SYNC_PROGRAM", QEL_TEST_WORKER};
};

// Waits until no background sync runs and none is about to: nothing
// waits, a back-off holds, or none has run for two seconds (a process that
// was started takes its lock well before). The status then.
BackgroundSyncStatus settled(std::chrono::seconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  auto quiet_since = Clock::now();
  for (;;) {
    BackgroundSyncStatus status = background_sync_status();
    if (status.running) quiet_since = Clock::now();
    const bool due = !status.waiting.empty() && !load_sync_settings().next_retry_after_ts;
    if ((!status.running && !due) || Clock::now() - quiet_since > 2s || Clock::now() > deadline) {
      EXPECT_FALSE(status.running) << "the background sync still runs";
      return status;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The lines of `text` that hold `words`.
std::size_t lines_with(std::string_view text, std::string_view words) {
  std::size_t count = 0;
  while (!text.empty()) {
    if (platform::take_line(text).find(words) != std::string_view::npos) ++count;
  }
  return count;
}

TEST(BackgroundSyncSetting, IsItsOwnMemberOfTheSettingsAndOffUnlessReadablyOn) {
  const SyncedHome home;
  EXPECT_FALSE(load_background_sync());
  const SyncSettings sync = load_sync_settings();
  ASSERT_FALSE(save_background_sync(true));
  EXPECT_TRUE(load_background_sync());
  EXPECT_EQ(load_sync_settings(), sync) << "the sync member stays";
  ASSERT_FALSE(save_sync_settings(sync));
  EXPECT_TRUE(load_background_sync()) << "a save of the sync member keeps this one";
  ASSERT_FALSE(save_background_sync(false));
  EXPECT_FALSE(load_background_sync());
  for (const char* member : {R"("on")", R"({"enabled": "yes"})", R"({})", "true"}) {
    SCOPED_TRACE(member);
    write_text(home.home.path() / "settings.json", std::string(R"({"background_sync": )") + member + "}");
    EXPECT_FALSE(load_background_sync());
  }
}

TEST(BackgroundSync, ABurstOfCommitsOfFourAgentsReachesTheRemoteInFarFewerPushes) {
  const BackgroundHome home;
  const std::vector<std::string> agents{"alpha", "bravo", "charlie", "delta"};
  for (const std::string& agent : agents) ASSERT_TRUE(ensure_agent_worktree(agent));
  const GitCallLog log;
  for (int round = 0; round < 25; ++round) {
    for (const std::string& agent : agents) {
      BackgroundHome::commit(agent, "notes.md", "round " + std::to_string(round) + "\n");
    }
  }
  const BackgroundSyncStatus status = settled();
  EXPECT_EQ(status.waiting, std::vector<std::string>{});
  ASSERT_TRUE(status.last_finished);
  EXPECT_EQ(status.last_failed, 0u);
  for (const std::string& agent : agents) {
    SCOPED_TRACE(agent);
    EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-" + agent}), git_ok(seed_path(), {"rev-parse", "a-" + agent}));
    EXPECT_EQ(git_ok(home.remote(), {"rev-list", "--count", "a-" + agent}), "26");
  }
  const std::size_t pushes = lines_with(log.calls(), " push origin a-");
  EXPECT_GE(pushes, 4u);
  EXPECT_LE(pushes, 50u) << "100 commits";
  const SyncSettings record = load_sync_settings();
  EXPECT_EQ(record.consecutive_failures, 0u) << record.last_failure_reason.value_or("");
}

TEST(BackgroundSync, CommitsReturnAtOnceWhileTheRemoteNeverAnswers) {
  const BackgroundHome home;
  const BlackHole hole;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  ASSERT_FALSE(save_sync_settings(
      {.state = SyncState::Enabled, .remote_url = "http://127.0.0.1:" + std::to_string(hole.port()) + "/agents.git"}));
  Clock::duration longest{};
  for (int commit = 0; commit < 20; ++commit) {
    longest = std::max(longest, BackgroundHome::commit("tolvo", "notes.md", std::to_string(commit) + "\n"));
  }
  // A commit that waited for its sync would wait for the stall (10 s).
  EXPECT_LT(longest, 5s);
  EXPECT_EQ(git_ok(seed_path(), {"rev-list", "--count", "a-tolvo"}), "21") << "every commit is made";
  const BackgroundSyncStatus status = settled();
  // The sync timed out and backs off; the agent waits for the first commit
  // after the back-off.
  const SyncSettings record = load_sync_settings();
  EXPECT_EQ(record.last_failure_reason, "timeout");
  EXPECT_TRUE(record.next_retry_after_ts);
  EXPECT_EQ(status.waiting, std::vector<std::string>{"tolvo"});
  EXPECT_TRUE(status.waiting_since);
  EXPECT_FALSE(status.running);

  // The remote is back, and the user syncs by hand: nothing waits any more.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = platform::path_to_text(home.remote())}));
  EXPECT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::Synced);
  EXPECT_EQ(background_sync_status().waiting, std::vector<std::string>{});
  EXPECT_EQ(git_ok(home.remote(), {"rev-list", "--count", "a-tolvo"}), "21");
}

TEST(BackgroundSync, ARunKilledHalfWayLosesNothingAndTheNextCommitFinishesTheJob) {
  const BackgroundHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  ASSERT_TRUE(ensure_agent_worktree("bravo"));
  {
    // The first push kills the background process that runs it (SIGKILL).
    StandIns stand_ins;
    const std::string once = platform::path_to_text(stand_ins.dir() / "killed");
    stand_ins.add_git("case \"$*\" in *' push origin a-'*) if mkdir '" + once + "' 2>/dev/null; then kill -KILL $PPID; exit 1; fi;; esac");
    BackgroundHome::commit("tolvo", "notes.md", "first\n");
    const auto deadline = Clock::now() + 30s;
    while (!fs::exists(stand_ins.dir() / "killed") && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(stand_ins.dir() / "killed"));
    const BackgroundSyncStatus killed = settled();
    EXPECT_EQ(killed.waiting, std::vector<std::string>{"tolvo"}) << "the killed run's agent still waits";
  }
  EXPECT_NE(git_in(home.remote(), {"rev-parse", "--verify", "-q", "a-tolvo"}).status, 0);
  // Another agent's commit starts a new run, which takes up tolvo too.
  BackgroundHome::commit("bravo", "notes.md", "bravo\n");
  const BackgroundSyncStatus status = settled();
  EXPECT_EQ(status.waiting, std::vector<std::string>{});
  for (const char* agent : {"a-tolvo", "a-bravo"}) {
    EXPECT_EQ(git_ok(home.remote(), {"rev-parse", agent}), git_ok(seed_path(), {"rev-parse", agent})) << agent;
  }
}

TEST(BackgroundSync, TwoHostsOnOneHomeNeverRunTwoSyncsAtOnce) {
  const BackgroundHome home;
  // Each push says when it begins and ends, and takes a while.
  StandIns stand_ins;
  const std::string log = platform::path_to_text(stand_ins.dir() / "pushes.log");
  stand_ins.add_git("case \"$*\" in *' push origin a-'*) echo begin >> '" + log + "'; '" + real_git() +
                    "' \"$@\"; s=$?; sleep 0.1; echo end >> '" + log + "'; exit $s;; esac");
  std::vector<std::vector<std::string>> hosts;
  for (const char* agent : {"alpha", "bravo", "charlie", "delta"}) {
    ASSERT_TRUE(ensure_agent_worktree(agent));
    hosts.push_back({"rewrites", agent, "5", agent, "notes.md"});
  }
  for (const WorkerRun& run : run_workers(hosts)) EXPECT_EQ(run.status, 0) << run.out << run.err;
  settled();
  int running = 0;
  const std::string all = read_text(stand_ins.dir() / "pushes.log");
  ASSERT_NE(all, "<missing>");
  std::string_view rest = all;
  while (!rest.empty()) {
    const std::string_view line = platform::take_line(rest);
    running += line == "begin" ? 1 : -1;
    EXPECT_LE(running, 1) << "two syncs pushed at once:\n" << all;
  }
  for (const char* agent : {"a-alpha", "a-bravo", "a-charlie", "a-delta"}) {
    EXPECT_EQ(git_ok(home.remote(), {"rev-parse", agent}), git_ok(seed_path(), {"rev-parse", agent})) << agent;
  }
}

TEST(BackgroundSync, WithoutItsProgramACommitSyncsAsWithTheSettingOff) {
  BackgroundHome home;
  const ScopedEnv missing("QEL_SYNC_PROGRAM", "/nonexistent/qel");
  BackgroundHome::commit("tolvo", "notes.md", "first\n");
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(seed_path(), {"rev-parse", "a-tolvo"}));
  EXPECT_EQ(background_sync_status().waiting, std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::test
