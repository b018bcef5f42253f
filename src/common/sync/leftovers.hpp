// Files that a sync of an earlier version of the library moved out of an
// agent's worktree, into the worktree's administrative directory, and did
// not put back because it was killed. The next sync puts them back, but
// never over newer work: where the agent has written the file again since,
// the newer file stays in place and the older one is kept beside it under
// a name of its own, listed until the user removes it.
//
//   qel::sync::put_back_leftovers(worktree);   // the worktree lock held
//   for (const auto& path : qel::sync::kept_beside(worktree)) ...
#pragma once

#include <string>
#include <vector>

#include "common/git/worktree_files.hpp"

namespace qel::sync {

// Whether a killed sync left something set aside in `worktree`: one look
// at the file system, no lock.
[[nodiscard]] bool has_leftovers(const LinkedWorktree& worktree);

// Puts back what a killed sync left set aside in `worktree`: each file to
// its path when nothing stands there (or the same content does); otherwise
// beside it as "<path>.local" (".local-2", ... when taken), or, when no
// directory on its path can take a file, at the top of the worktree with
// each '/' of its path written as '_'. A file kept beside is recorded.
void put_back_leftovers(const LinkedWorktree& worktree);

// The older versions kept beside newer files, by their paths relative to
// the worktree, while they are there.
[[nodiscard]] std::vector<std::string> kept_beside(const LinkedWorktree& worktree);

}  // namespace qel::sync
