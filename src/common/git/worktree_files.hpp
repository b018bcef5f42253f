// Where a worktree of the tracked repository keeps git's administrative
// files, and the check that it is one: a worktree made by `git worktree add`
// has a `.git` file whose "gitdir: " line names its administrative
// directory inside the bare repository's `worktrees/`, and that directory's
// `gitdir` file names the worktree's `.git` back. git follows the `.git`
// file wherever it leads, so an agent that rewrites it (or a `.git`
// directory put in its place) would send every git command there into
// another repository. Nothing runs git in a worktree, or touches the files
// of its administrative directory, before `linked_worktree` has checked it:
//
//   auto linked = qel::linked_worktree(worktree, seed);
//   if (!linked) return refuse(linked.error());
//   auto lock = qel::lock_worktree(*linked);
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

#include "common/platform/file_lock.hpp"

namespace qel {

// A worktree of the tracked repository, its link with it checked both ways.
struct LinkedWorktree {
  std::filesystem::path path;   // the worktree
  std::filesystem::path admin;  // its administrative directory, <seed>/worktrees/<name>
};

// Why a directory is not a linked worktree of the tracked repository.
struct WorktreeLinkError {
  enum class Fault {
    NoGitFile,          // its `.git` is missing, a directory, a link or anything but a file
    NoGitdir,           // its `.git` file names no directory the way git reads it
    OutsideRepository,  // the directory it names is not in the bare repository's worktrees/
    AdminMissing,       // it names a directory in worktrees/ that does not exist
    NotLinkedBack,      // that directory's `gitdir` file names another worktree (or none)
  };
  Fault fault = Fault::NoGitFile;
  std::filesystem::path named;  // the directory the `.git` file names, when it names one
  friend bool operator==(const WorktreeLinkError&, const WorktreeLinkError&) = default;
};

// `worktree` with its administrative directory, when it is a linked
// worktree of the bare repository at `seed`: its `.git` is a regular file
// that sends git (by git's own reading, see gitdir_of) to a directory that
// lies, once every link and ".." in its path is resolved, in
// `<seed>/worktrees/` (git numbers it, "tolvo1", when two worktrees share a
// last name), and whose `gitdir` file names this worktree's `.git`. Costs
// a few file system queries and two small reads; starts no git.
[[nodiscard]] std::expected<LinkedWorktree, WorktreeLinkError> linked_worktree(const std::filesystem::path& worktree,
                                                                               const std::filesystem::path& seed);

// Whether git has a rebase in progress in the worktree: its administrative
// directory holds rebase-merge or rebase-apply.
[[nodiscard]] bool rebase_in_progress(const LinkedWorktree& worktree);

// How long a commit or a sync waits for another process's work in the same
// worktree. Every holder's work is bounded by git time limits well below it.
inline constexpr std::chrono::seconds kWorktreeLockWait{60};

// Keeps the commits and syncs of other processes (and threads) out of the
// worktree and its index while the holder stages and commits there, or
// moves the branch and the worktree to the remote's commits: every commit
// then holds exactly the files its caller staged, and no sync moves the
// branch between a commit's staging and the commit. The lock file lies in
// the worktree's administrative directory. Errors: std::errc::timed_out
// after `wait`, or the system's.
[[nodiscard]] std::expected<platform::FileLock, std::error_code> lock_worktree(
    const LinkedWorktree& worktree, std::chrono::milliseconds wait = kWorktreeLockWait);

// Lets one sync of the worktree's branch run at a time, among the processes
// (and threads) of this machine: two pushes of one branch from one
// repository would only overtake each other. Commits do not take it, so
// they never wait for a sync's talk with the remote. Errors: as
// lock_worktree's.
[[nodiscard]] std::expected<platform::FileLock, std::error_code> lock_sync(const LinkedWorktree& worktree,
                                                                           std::chrono::milliseconds wait);

}  // namespace qel
