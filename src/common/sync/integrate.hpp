// Bringing what the remote's copy of an agent's branch gained into the
// agent's own branch, the way a rebase does, without ever putting the
// agent's worktree into a half-done rebase:
//
//   auto lock = qel::lock_worktree(worktree);
//   auto done = qel::sync::integrate(worktree, "a-tolvo", remote_tip, deadline);
//
// - When the branch holds nothing the remote lacks, it moves on to the
//   remote's commit (a fast-forward).
// - Otherwise the branch's own commits are replayed onto the remote's
//   commit in a temporary worktree of the tracked repository, which goes
//   away afterwards. Every conflict settles with the replayed (this
//   machine's) side: conflicting hunks as `-X theirs` settles them, and a
//   path that git cannot merge by hunks (changed here and deleted there or
//   the other way round, added on both sides, renamed against changed, a
//   file against a directory) as the replayed commit has it, or without it
//   when that commit deleted it. The other side stays in the remote's
//   history.
// - The agent's worktree then moves from the old to the new commit of the
//   branch like `git reset --keep`: files the remote's commits did not
//   change stay exactly as they are, and uncommitted changes of the paths
//   they did change are kept (local_changes.hpp).
#pragma once

#include <expected>
#include <string_view>

#include "common/git/worktree_files.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/git_error.hpp"

namespace qel::sync {

// Makes `branch`, which the worktree has checked out, hold the commit
// `onto` (present in the repository) and, after it, the branch's commits
// that `onto` lacks. The caller holds the worktree lock. Every git run ends
// by `deadline`. Result: the failure of the git run that failed (Io for a
// file that could not be moved out of the way); the branch and the
// worktree are then as they were.
[[nodiscard]] std::expected<void, GitError> integrate(const LinkedWorktree& worktree, std::string_view branch,
                                                      std::string_view onto, const Deadline& deadline);

}  // namespace qel::sync
