// Post-commit sync: after each payload commit, rebase the agent's branch onto
// origin's copy of it and push it, while sync is enabled and no back-off
// holds; record every outcome in the sync settings. Nothing reaches the
// caller: the commit stands whatever the sync does.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/git/runner.hpp"
#include "common/git/worktree_files.hpp"
#include "common/sync/retry_rules.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// The time limit of each stash, fetch, rebase and push.
inline constexpr std::chrono::seconds kSyncStepLimit{30};

// Whether the back-off of `settings` holds at `now` (a stamp): it does
// until next_retry_after_ts, which stamps' fixed width lets compare as text.
[[nodiscard]] bool backing_off(const SyncSettings& settings, std::string_view now);

// Brings origin/<branch> up to date with the worktree's branch. Returns
// when done; failures end up only in the sync settings. Nothing runs in a
// worktree that is not linked to the tracked repository (linked_worktree).
void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree);

// The steps of a run, whatever the settings say: the rebase step, then the
// push. The push's outcome, which it returns, is what the record says last.
[[nodiscard]] std::expected<void, GitError> sync_steps(std::string_view branch, const LinkedWorktree& worktree);

// The two steps of a run. Each yields the failure of the git run that
// failed; a failed fetch ends the rebase step unrecorded, and so does a
// worktree that another process keeps locked (an Io failure). The limit of
// each git run (stash, fetch, rebase; push) is a parameter only so that a
// test can make a hanging server time out soon.
[[nodiscard]] std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                               std::chrono::nanoseconds limit = kSyncStepLimit);
[[nodiscard]] std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                           std::chrono::nanoseconds limit = kSyncStepLimit);

// Aborts a rebase left in progress in the worktree and counts it.
void abort_stale_rebase(const LinkedWorktree& worktree);
// Whether git has a rebase in progress in the worktree: its administrative
// directory holds rebase-merge or rebase-apply.
[[nodiscard]] bool rebase_in_progress(const LinkedWorktree& worktree);

// Forgets past failures: consecutive_failures, the last failure and the
// next retry (recovered_aborts stays).
void clear_failures(SyncSettings& settings);

// Accounting in the sync settings (each loads, changes and saves them).
void record_sync_outcome(const std::expected<void, GitError>& outcome);
void record_recovered_abort();

}  // namespace qel
