// Moving an agent's worktree and its branch from one commit to another
// while the agent's writers may be writing in it. The worktree belongs to
// them: what they wrote and did not commit comes through, and no file they
// may hold open is renamed away or replaced by another file.
//
//   auto lock = qel::lock_worktree(worktree);
//   auto settled = qel::sync::move_worktree(worktree, old_tip, new_tip, deadline);
//
// Only the paths in which the two commits differ are touched, each in
// place: a file that still holds the old commit's version gets the new
// one; a file the agent changed is merged three-way (line_merge.hpp) with
// the old version as the base, the agent's lines first where both sides
// inserted at one place, so that what the new commit adds after them is
// appended to the very file the writer appends to. Where that cannot be
// (the two changed the same lines, a binary file, a file deleted on one
// side, a file where the other has a directory), the agent's version
// stays, and the settlement says so.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/git_error.hpp"
#include "qel/settlement.hpp"

namespace qel::sync {

// Moves the branch that `worktree` has checked out, its index and its files
// from the commit `from` (the branch's commit) to `to`. The caller holds the
// worktree lock. The files are written before the branch moves: a run
// killed between the two leaves the branch where it was. Result: what was
// settled against `to`'s side, or the failure of the git run that failed;
// Io when a file could not be written.
[[nodiscard]] std::expected<std::vector<Settlement>, GitError> move_worktree(const LinkedWorktree& worktree,
                                                                             std::string_view from, std::string_view to,
                                                                             const Deadline& deadline);

}  // namespace qel::sync
