// The sync in the background: what a payload commit does instead of
// syncing when the host asked for it, and the run of the background
// process (see sync/background_files.hpp for what it keeps on disk).
#include "common/tracked/background_sync.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/git/housekeeping.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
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

// The program the background sync runs: $QEL_SYNC_PROGRAM when set, else
// `qel` from PATH.
std::optional<fs::path> background_program() {
  if (auto named = platform::get_env("QEL_SYNC_PROGRAM"); named && !named->empty()) {
    return platform::find_program(*named);
  }
  return platform::find_program("qel");
}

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

// Why the agent's sync may not run now (SyncHold::None: it may).
SyncHold agent_hold(const fs::path& seed, std::string_view agent) {
  return sync_hold(load_sync_record(seed, branch_name(TrackedKind::Agent, agent)), now_stamp(), BackOff::Honour);
}

// The waiting agents whose sync may run now. One held back by its own
// back-off stays noted, for the first run after it.
std::vector<std::string> due_agents(const fs::path& seed) {
  std::vector<std::string> due;
  for (std::string& agent : sync::waiting_agents(seed).agents) {
    if (!is_valid_id(agent) || agent_hold(seed, agent) == SyncHold::None) due.push_back(std::move(agent));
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

void request_background_sync(std::string_view agent_id) {
  const auto sync_here = [agent_id] {
    post_commit_sync(branch_name(TrackedKind::Agent, agent_id), worktree_path(TrackedKind::Agent, agent_id));
  };
  const auto seed = existing_seed();
  const auto program = background_program();
  // Nothing to run it: the commit syncs now, as without the setting.
  if (!seed || !program) return sync_here();
  const SyncHold hold = agent_hold(*seed, agent_id);
  if (hold == SyncHold::NotEnabled || hold == SyncHold::NoRemote) return;
  sync::note_waiting(*seed, agent_id);
  // The first commit after the back-off starts it.
  if (hold != SyncHold::None || sync::background_running(*seed)) return;
  const platform::SpawnOptions background{.program = platform::path_to_text(*program),
                                          .args = {"sync", "--background"}};
  // The agent stays noted: a later run takes it up, with nothing left to do.
  if (platform::start_detached(background)) sync_here();
}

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
