// Where a worktree keeps git's administrative files. A worktree made by
// `git worktree add` has a `.git` file whose "gitdir:" line names its
// administrative directory (inside the main repository); a worktree made by
// `git init` or `git clone` has a `.git` directory.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/platform/file_lock.hpp"

namespace qel {

// The administrative directories of `worktree`: its `.git` when that is a
// directory; otherwise the directories named in its `.git` file, a relative
// one read relative to the worktree. None when neither can be read.
[[nodiscard]] std::vector<std::filesystem::path> worktree_git_dirs(const std::filesystem::path& worktree);

// Whether git has a rebase in progress in the worktree: one of its
// administrative directories holds rebase-merge or rebase-apply.
[[nodiscard]] bool rebase_in_progress(const std::filesystem::path& worktree);

// How long a commit or a sync waits for another process's work in the same
// worktree. Every holder's work is bounded by git time limits well below it.
inline constexpr std::chrono::seconds kWorktreeLockWait{60};

// Keeps the commits and syncs of other processes (and threads) out of
// `worktree` while the holder commits or rebases there, so that no commit is
// ever made on the detached HEAD of a running rebase, no rebase is aborted
// under a running one, and a stash never takes files between their staging
// and their commit. The lock file lies in the worktree's administrative
// directory. Nothing when the worktree has none (then there is no git state
// to protect). Errors: std::errc::timed_out after `wait`, or the system's.
[[nodiscard]] std::expected<std::optional<platform::FileLock>, std::error_code> lock_worktree(
    const std::filesystem::path& worktree, std::chrono::milliseconds wait = kWorktreeLockWait);

}  // namespace qel
