// Post-commit sync: after each payload commit, rebase the agent's branch onto
// origin's copy of it and push it, while sync is enabled and no back-off
// holds; record every outcome in the sync settings. Nothing reaches the
// committing caller: the commit stands whatever the sync does. A run loads
// the sync record once, carries it through its steps and returns what it
// did, so a caller that reports the run (qel sync) need not read it again.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/git/runner.hpp"
#include "common/git/worktree_files.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// The time limit of each stash, fetch, rebase and push.
inline constexpr std::chrono::seconds kSyncStepLimit{30};

// What one run did.
struct SyncRun {
  // The push's outcome: the last outcome the record holds.
  std::expected<void, GitError> pushed;
  // The sync record as the run's last save left it.
  SyncSettings record;
  // A rebase that an earlier run (or a crash) left in progress was aborted
  // first.
  bool aborted_rebase = false;
};

// Brings origin/<branch> up to date with the worktree's branch, unless sync
// is off or a back-off holds. Returns when done; failures end up only in
// the sync settings. Nothing runs in a worktree that is not linked to the
// tracked repository (linked_worktree).
void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree);

// The steps of a run whatever the record says: the rebase step, then the
// push. `record` is the sync record as the caller loaded it; `progress`, when
// given, is told of each git step as it starts.
[[nodiscard]] SyncRun sync_steps(std::string_view branch, const LinkedWorktree& worktree, SyncSettings record,
                                 const SyncProgress& progress = {});

// The two steps of a run. Each yields the failure of the git run that
// failed and replaces `record` with the record as stored after its outcome.
// The rebase step asks the remote where its branch is and fetches it only
// when it moved; when the remote cannot be asked or the fetch fails, the
// step ends unrecorded, and so it does when another process keeps the
// worktree locked (an Io failure). A remote without the branch leaves
// nothing to rebase onto: the step succeeds unrecorded. The limit of each git
// run (stash, fetch, rebase; push) is a parameter only so that a test can
// make a hanging server time out soon.
[[nodiscard]] std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                               SyncSettings& record,
                                                               std::chrono::nanoseconds limit = kSyncStepLimit,
                                                               const SyncProgress& progress = {});
[[nodiscard]] std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                           SyncSettings& record,
                                                           std::chrono::nanoseconds limit = kSyncStepLimit);

// Aborts a rebase left in progress in the worktree and counts it. Result:
// the record as stored after counting, or nothing when no rebase was in
// progress.
std::optional<SyncSettings> abort_stale_rebase(const LinkedWorktree& worktree);

// Accounting in the sync settings: each applies its change to the record
// the file holds (one read, one write) and returns the record as stored (as
// changed, when the save failed).
SyncSettings record_sync_outcome(const std::expected<void, GitError>& outcome);
SyncSettings record_recovered_abort();

}  // namespace qel
