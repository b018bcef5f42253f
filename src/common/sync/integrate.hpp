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
//   away afterwards. A text file both sides changed is merged line by line
//   (line_merge.hpp): insertions of both sides at one place are both kept,
//   the remote's lines first; where both changed the same lines the
//   replayed (this machine's) side stands. A path that git cannot merge by
//   lines (a binary file, changed here and deleted there or the other way
//   round, added on both sides, a file against a directory) goes as the
//   replayed commit has it, or without it when that commit deleted it. The
//   other side stays in the remote's history, and each such settlement is
//   returned.
// - The agent's worktree then moves from the old to the new commit of the
//   branch (worktree_move.hpp): only the paths the two commits differ in
//   change, in place, merged with what the agent wrote there meanwhile.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/git_error.hpp"
#include "qel/settlement.hpp"

namespace qel::sync {

// Makes `branch`, which the worktree has checked out, hold the commit
// `onto` (present in the repository) and, after it, the branch's commits
// that `onto` lacks. The caller holds the worktree lock. Every git run ends
// by `deadline`. Result: what was settled against the remote's side, or
// the failure of the git run that failed (Io for a file of the worktree
// that could not be written); the branch is then as it was.
[[nodiscard]] std::expected<std::vector<Settlement>, GitError> integrate(const LinkedWorktree& worktree,
                                                                         std::string_view branch, std::string_view onto,
                                                                         const Deadline& deadline);

}  // namespace qel::sync
