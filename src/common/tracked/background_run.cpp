// The sync in the background, as its own process runs it: taking up the
// agents noted in the queue (sync/background_files.hpp), syncing them, and
// what it leaves for the status. The host's side, which notes the agents
// and starts this process, is background_host.cpp.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/git/housekeeping.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/background_files.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/sync_record.hpp"
#include "common/tracked/kind.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

// A burst of commits costs one push per branch: a run waits for a lull in
// the commits before it syncs, but never longer than kLongestDelay, so a
// stream of commits is synced too.
constexpr std::chrono::milliseconds kLull{500};
constexpr std::chrono::seconds kLongestDelay{5};

void wait_for_a_lull(const fs::path& seed) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestDelay;
  for (;;) {
    const auto since = sync::since_last_note(seed);
    const auto now = std::chrono::steady_clock::now();
    if (!since || *since >= kLull || now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kLull - *since, deadline - now));
  }
}

// What one pass over the waiting agents did.
struct Tally {
  std::uint32_t synced = 0;
  std::uint32_t failed = 0;
};

// The waiting agents whose sync may run now. One held back by its own
// back-off stays noted, for the first run after it.
std::vector<std::string> due_agents(const fs::path& seed) {
  std::vector<std::string> due;
  for (std::string& agent : sync::waiting_agents(seed).agents) {
    if (!is_valid_id(agent) || sync_hold_now(seed, branch_name(TrackedKind::Agent, agent)) == SyncHold::None)
      due.push_back(std::move(agent));
  }
  return due;
}

// Whether the home's record holds every agent back: sync is off (then
// nothing waits any more), or the remote itself failed lately.
bool home_holds(const fs::path& seed) {
  const SyncHold hold = sync_hold({.home = load_sync_settings()}, now_stamp(), BackOff::Honour);
  if (hold == SyncHold::NotEnabled || hold == SyncHold::NoRemote) sync::forget_waiting(seed);
  return hold != SyncHold::None;
}

// Syncs each waiting agent whose sync may run, until none is left, sync is
// off, or the home's back-off holds (a failure of the remote's own sets
// one: every other agent would fail the same way, so the rest wait for the
// next run).
Tally sync_waiting(const fs::path& seed) {
  Tally tally;
  for (;;) {
    wait_for_a_lull(seed);
    if (home_holds(seed)) return tally;
    const std::vector<std::string> agents = due_agents(seed);
    if (agents.empty()) return tally;
    for (const std::string& agent : agents) {
      sync::take_waiting(seed, agent);
      const auto linked = is_valid_id(agent) ? linked_worktree(worktree_path(TrackedKind::Agent, agent), seed)
                                             : std::unexpected(WorktreeLinkError{});
      if (!linked) {
        sync::done_with(seed, agent);
        continue;
      }
      const SyncRun run = sync_steps(branch_name(TrackedKind::Agent, agent), *linked, BackOff::Honour);
      if (run.outcome && *run.outcome) {
        sync::done_with(seed, agent);
        ++tally.synced;
        continue;
      }
      // Its commits still wait, for the first run after the back-off.
      sync::still_waiting(seed, agent);
      if (!run.outcome) {
        if (run.hold == SyncHold::BranchBackingOff) continue;  // it alone waits
        return tally;                                          // the home's back-off now holds, or sync was turned off
      }
      ++tally.failed;
      if (fails_every_agent(run.outcome->error())) return tally;
    }
  }
}

}  // namespace

void run_background_sync() {
  const auto seed = existing_seed();
  if (!seed) return;
  for (;;) {
    {
      auto lock = sync::lock_background(*seed);
      if (!lock) return;  // another one runs
      sync::BackgroundRun run{.started = now_stamp()};
      sync::save_run(*seed, run);
      const Tally tally = sync_waiting(*seed);
      // The housekeeping a commit leaves to this run.
      (void)tidy_repository(*seed);
      run.finished = now_stamp();
      run.synced = tally.synced;
      run.failed = tally.failed;
      sync::save_run(*seed, run);
    }
    // A commit noted after the last look, while the lock was still held,
    // started nothing: look once more now that it is free.
    if (home_holds(*seed) || due_agents(*seed).empty()) return;
  }
}

BackgroundSyncStatus background_sync_status() {
  BackgroundSyncStatus status{.enabled = load_background_sync()};
  const auto seed = existing_seed();
  if (!seed) return status;
  status.running = sync::background_running(*seed);
  sync::Waiting waiting = sync::waiting_agents(*seed);
  status.waiting = std::move(waiting.agents);
  status.waiting_since = std::move(waiting.since);
  if (auto run = sync::last_run(*seed)) {
    if (status.running && !run->finished) status.running_since = run->started;
    if (run->finished) {
      status.last_finished = run->finished;
      status.last_synced = run->synced;
      status.last_failed = run->failed;
    }
  }
  return status;
}

}  // namespace qel
