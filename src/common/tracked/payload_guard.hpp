// The secret guard of payload commits (qel/secret_guard.hpp): before a
// commit stages anything, while sync is enabled and the guard is on, the
// files it lists are scanned, and a file that holds a secret stops the
// commit before git sees it.
//
//   if (auto clean = qel::refuse_secrets(linked, files); !clean) return clean;
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// Scans `files` (paths relative to the worktree, as the commit lists them;
// a directory with everything below it but git's own `.git`) unless sync is
// not enabled, the guard is off, or the worktree is a project's, whose
// branch is never pushed. Paths the guard allows for the worktree's agent
// are passed over; links and files that do not exist are not read (git
// stages a link as its target's name, and a missing file as its removal).
// Reads settings.json once. Error: SecretFound with the first secret of
// the first file in list order that holds one; nothing is changed.
[[nodiscard]] std::expected<void, TrackedError> refuse_secrets(const LinkedWorktree& worktree,
                                                               const std::vector<std::string>& files);

}  // namespace qel
