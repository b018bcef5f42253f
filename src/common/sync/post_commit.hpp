// Post-commit sync: after each payload commit, bring the remote's copy of
// the agent's branch up to date, while sync is enabled and no back-off
// holds, and record the outcome in the sync settings. Nothing reaches the
// committing caller: the commit stands whatever the sync does.
//
// A run pushes first. On one machine the remote's branch holds nothing the
// local branch lacks, and that push is all: the worktree is not touched.
// When the remote refuses the push because another machine pushed commits,
// the run fetches them and integrates them (integrate.hpp): the local
// commits are replayed onto them away from the worktree, both sides' lines
// kept wherever they can be and the local side where they cannot (each
// such settlement recorded), and the worktree moves on in place, merging
// every file it did not commit. Then it pushes again. One run records one
// outcome: the failure of the step that failed, or the push's success, in
// the sync record (sync_record.hpp).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/git/runner.hpp"
#include "common/git/worktree_files.hpp"
#include "common/sync/sync_record.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/settlement.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// What a run did.
struct SyncRun {
  // The run's outcome, as recorded; nothing when it did not run: `hold`
  // held it (a run of another process that this one waited for may have
  // set it), or `busy`.
  std::optional<std::expected<void, GitError>> outcome;
  // Why it did not run.
  SyncHold hold = SyncHold::None;
  // The sync record as the run's last save left it (as loaded, when it did
  // not run).
  SyncRecord record;
  // A rebase that an earlier version of the library (or a crash) left in
  // progress was aborted first.
  bool aborted_rebase = false;
  // Another process kept syncing the branch longer than a run can take.
  bool busy = false;
  // What the run's integrations settled against the remote's side (also
  // recorded for the branch: settlement_record.hpp).
  std::vector<Settlement> settlements;
};

// Brings origin/<branch> up to date with the worktree's branch, unless the
// sync record holds it back (sync_hold). Returns when done; failures end up
// only in the sync record. Nothing runs in a worktree that is not linked
// to the tracked repository (linked_worktree).
void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree);

// A whole run in the worktree: one at a time per branch on this machine
// (lock_sync; a run waits for another's to end), then, unless the record
// holds it back (with BackOff::Ignore, only sync off or no remote do), the
// push, the steps below when the remote refused it for commits it brought
// (again after each push that another machine's overtook), and the record
// of the outcome (record_outcome).
// `progress`, when given, is told of each git step as it starts. `as_read`
// is the record as the caller read it just before, which the run goes by
// unless it had to wait for another run (then it reads the record again).
[[nodiscard]] SyncRun sync_steps(std::string_view branch, const LinkedWorktree& worktree, BackOff back_off,
                                 const SyncProgress& progress = {},
                                 const std::optional<SyncRecord>& as_read = std::nullopt);

// How the steps of a run go about their git runs.
struct StepOptions {
  // The options of the runs that talk to the remote (sync::remote_options).
  GitOptions remote{.never_prompt = true};
  // The limit of each git run of a step. A parameter only so that the
  // lost-race retries can share out what is left of a run's time, and a
  // test can make a hanging server time out soon.
  std::chrono::nanoseconds limit = sync::kSyncStepLimit;
  // Told of each step as it starts.
  SyncProgress progress;
  // Told of what an integration settled against the remote's side.
  std::function<void(std::vector<Settlement>)> settled;
};

// The steps of a run, unrecorded. The rebase step fetches the remote's
// branch and, when the local branch lacks commits of it, integrates them
// into the branch and the worktree, holding the worktree lock; a remote
// without the branch leaves nothing to do. The push step pushes the
// branch, never forced; to a remote without main it pushes main first, so
// that a hosting service makes main its default branch (it asks the remote
// only until this repository has seen origin's main).
[[nodiscard]] std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                               const StepOptions& options = {});
[[nodiscard]] std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                           const StepOptions& options = {});

// Aborts a rebase left in progress in the worktree and counts it. Result:
// the record as stored after counting, or nothing when no rebase was in
// progress.
std::optional<SyncSettings> abort_stale_rebase(const LinkedWorktree& worktree);

}  // namespace qel
