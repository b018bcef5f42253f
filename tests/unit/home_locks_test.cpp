// The locks that keep separate processes on one home from undoing each
// other's work, each shown holding against a race made certain: a stand-in
// git holds one process inside the guarded step until the test lets it go,
// while another process tries to do what the lock keeps out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"
#include "workers.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// A gate in a temporary directory: a shell fragment that stops the first
// script to reach it until the test opens the gate. The test learns that a
// script is waiting there, and opens the gate once the other side has done
// what the lock lets it do, or after `patience` when the lock keeps it
// waiting (as it should).
class Gate {
 public:
  Gate() {
    const std::string dir = platform::path_to_text(dir_.path());
    write_script(dir_.path() / "hold", "if mkdir '" + dir + "/taken' 2>/dev/null; then\n  : > '" + dir +
                                           "/waiting'\n  i=0\n  while [ ! -e '" + dir +
                                           "/open' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nfi");
  }
  // A shell command for a stand-in: the first caller waits at the gate (at
  // most 30 s); later callers go straight through.
  [[nodiscard]] std::string hold() const { return "'" + platform::path_to_text(dir_.path() / "hold") + "'"; }
  // Whether a script reached the gate within `wait`.
  [[nodiscard]] bool someone_waits(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(dir_.path() / "waiting")) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Runs `contender` (what the lock must keep out) and opens the gate when
  // it returns or when `patience` has passed, whichever comes first.
  template <class Contender>
  void contend(Contender contender, std::chrono::milliseconds patience = 2s) const {
    std::atomic<bool> done{false};
    std::thread opener([&] {
      const auto deadline = std::chrono::steady_clock::now() + patience;
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      write_text(dir_.path() / "open", "");
    });
    contender();
    done = true;
    opener.join();
  }

 private:
  TempDir dir_;
};

TEST(HomeLocks, NoPruneAndNoSecondAddRunWhileAnotherProcessAddsAWorktree) {
  const TempHome home;
  ASSERT_TRUE(bootstrap_tracked_repo());
  // Every add and prune is logged as it begins and ends; the first add
  // waits at the gate before git starts it.
  const Gate gate;
  StandIns stand_ins;
  const std::string log = platform::path_to_text(stand_ins.dir() / "steps.log");
  stand_ins.add_git("case \" $* \" in\n"
                    "  *' worktree add '*) echo add-begin >> '" + log + "'; " + gate.hold() + "\n" +
                    "    '" + real_git() + "' \"$@\"; s=$?; echo add-end >> '" + log + "'; exit $s;;\n" +
                    "  *' worktree prune '*) echo prune-begin >> '" + log + "'; '" + real_git() + "' \"$@\"; s=$?; echo prune-end >> '" + log + "'; exit $s;;\n" +
                    "esac");
  auto adding = start_worker({"worktrees", "first"});
  ASSERT_TRUE(adding);
  ASSERT_TRUE(gate.someone_waits(20s)) << read_text(stand_ins.dir() / "steps.log");
  // A prune is due: the last one is long past (a worktree directory could
  // have gone since).
  const fs::path mark = seed_path() / "qel-pruned";
  ASSERT_TRUE(fs::exists(mark));
  fs::last_write_time(mark, fs::last_write_time(mark) - std::chrono::hours(1));

  // Meanwhile this process prunes, as every call does first, and then adds
  // a worktree of its own. The lock must keep both out of the other
  // process's add; the gate opens as soon as both are done, or after half a
  // second of waiting for the lock (the held add has 2 s in all).
  std::expected<fs::path, TrackedError> second;
  gate.contend(
      [&] {
        EXPECT_TRUE(bootstrap_tracked_repo());
        second = ensure_agent_worktree("second");
      },
      500ms);
  const WorkerRun first = finish_worker(*adding);

  EXPECT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_TRUE(second) << debug_string(second.error());
  const std::string steps = read_text(stand_ins.dir() / "steps.log");
  int adds_running = 0;
  std::string_view rest = steps;
  while (!rest.empty()) {
    const std::string_view step = platform::take_line(rest);
    if (step == "add-begin") ++adds_running;
    if (step == "add-end") --adds_running;
    EXPECT_FALSE(step == "prune-begin" && adds_running > 0) << "a prune ran during an add:\n" << steps;
    EXPECT_LE(adds_running, 1) << "two adds ran at once:\n" << steps;
  }
  EXPECT_EQ(git_ok(seed_path(), {"rev-parse", "a-first", "a-second"}),
            git_ok(seed_path(), {"rev-parse", "main", "main"}));
  // Both worktrees are linked and take commits.
  for (const char* agent : {"first", "second"}) {
    SCOPED_TRACE(agent);
    write_text(tracked_agent_dir(agent) / "a.md", "a\n");
    const auto committed = commit_agent_files(agent, {"a.md"}, "a", 10s);
    EXPECT_TRUE(committed) << debug_string(committed.error());
  }
}

TEST(HomeLocks, ACommitWaitsWhileAnotherProcessBringsInTheRemotesCommits) {
  const SyncedAgent agent;
  // The remote moves on (another machine's commit) while a local commit is
  // not pushed yet, so the next sync replays the local commit onto it.
  const TempDir elsewhere;
  const fs::path clone = elsewhere.path() / "clone";
  git_ok(elsewhere.path(), {"clone", "-q", platform::path_to_text(agent.remote()), "clone"});
  write_text(agent.worktree / "a.md", "a\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"a.md"}, "a"));
  git_ok(clone, {"fetch", "-q", "origin", "a-tolvo:a-tolvo"});
  git_ok(clone, {"checkout", "-q", "a-tolvo"});
  write_text(clone / "b.md", "b\n");
  git_ok(clone, {"add", "b.md"});
  git_ok(clone, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "b"});
  git_ok(clone, {"push", "-q", "origin", "a-tolvo"});
  write_text(agent.worktree / "c.md", "c\n");
  ASSERT_TRUE(commit_agent_files("tolvo", {"c.md"}, "c", 10s));

  // The other process's rebase, which replays c onto the remote's b, stops
  // at the gate after replaying it: the branch must not move, nor the
  // worktree change, under that process until it is done.
  const Gate gate;
  StandIns stand_ins;
  stand_ins.add_git("case \" $* \" in *' rebase --merge --no-keep-empty '*) exec '" + real_git() + "' \"$@\" --exec \"" +
                    gate.hold() + "\";; esac");
  auto syncing = start_worker({"sync", "tolvo"});
  ASSERT_TRUE(syncing);
  ASSERT_TRUE(gate.someone_waits(20s));

  write_text(agent.worktree / "d.md", "d\n");
  std::expected<void, TrackedError> committed;
  gate.contend([&] { committed = commit_agent_files("tolvo", {"d.md"}, "d", 10s); });
  const WorkerRun sync = finish_worker(*syncing);

  EXPECT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
  // Nothing was aborted or lost, and every commit is on the branch.
  EXPECT_EQ(load_sync_settings().recovered_aborts, 0u);
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  EXPECT_EQ(git_ok(agent.worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
  EXPECT_EQ(git_ok(agent.worktree, {"log", "--format=%s", "-4"}), "d\nc\nb\na");
}

}  // namespace
}  // namespace qel::test
