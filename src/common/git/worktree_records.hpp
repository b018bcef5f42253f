// git's records of the tracked repository's worktrees: one administrative
// directory per worktree under the bare repository's `worktrees/`.
//
// Two commands change them, and they must never run at once: `worktree add`
// makes `worktrees/`, then `worktrees/<id>`, then its files one after the
// other, while `worktree prune` removes an empty `worktrees/` and every
// record that has no `gitdir` file yet. A prune in one process therefore
// removes what an add in another is making ("could not create directory of
// 'worktrees/<id>'"). The records lock, a file lock in the bare repository,
// keeps them apart:
//
//   prune_worktree_records(seed, {root, root / "agents"});  // skipped while another process adds
//   auto records = lock_worktree_records(seed);
//   if (!records) return busy(records.error());
//   ... worktree add, and prune_locked_worktree_records(seed) when needed ...
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "common/platform/file_lock.hpp"

namespace qel {

// How long a worktree creation waits for another process's. One holder's
// work is bounded by git time limits (two adds of 2 s, a prune of 500 ms)
// well below it, so only a queue of several first calls waits this long.
inline constexpr std::chrono::seconds kWorktreeRecordsLockWait{20};

// Takes the records lock of the bare repository at `seed`, waiting at most
// `wait` while another process (or thread) holds it. The system drops the
// lock when its holder ends. Errors: std::errc::timed_out after `wait`, or
// the system's error opening the lock file.
[[nodiscard]] std::expected<platform::FileLock, std::error_code> lock_worktree_records(
    const std::filesystem::path& seed, std::chrono::milliseconds wait = kWorktreeRecordsLockWait);

// Drops the records of worktrees whose directory is gone, unless nothing
// can have gone since the last prune, or another holder of the records lock
// is adding or pruning right now (pruning is housekeeping: it is left to
// the next call rather than waited for). Every worktree lies in one of the
// directories `worktree_parents` (the tracked root, its agents and its
// projects), and a directory's modification time changes when an entry in
// it is removed: while none of them changed since the last prune began, git
// would find nothing to prune, and with a thousand worktrees it takes
// longer to look than the rest of a commit. Its outcome never matters to
// the caller.
void prune_worktree_records(const std::filesystem::path& seed,
                            std::initializer_list<std::filesystem::path> worktree_parents);

// The same prune, for a caller that holds the records lock already.
void prune_locked_worktree_records(const std::filesystem::path& seed);

}  // namespace qel
