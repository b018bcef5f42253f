// The secret guard of payload commits (qel/secret_guard.hpp): before a
// commit stages anything, while sync is enabled and the guard is on, the
// files it lists are scanned, and a file that holds a secret stops the
// commit before git sees it.
//
//   auto paths = qel::listed_paths(linked, files);
//   if (!paths) return std::unexpected(paths.error());
//   if (auto clean = qel::refuse_secrets(linked, *paths, body); !clean) return clean;
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// How a finding in the commit message names it.
inline constexpr std::string_view kMessageName = "the commit message";
// How a finding in the path of a file names it.
inline constexpr std::string_view kPathName = "the path of a listed file";

// Scans the caller's `message` of the commit and its `files` (where they lie in the worktree,
// as listed_paths gives them; a directory with everything below it but
// git's own `.git`) unless sync is not enabled, the guard is off, or the
// worktree is a project's, whose branch is never pushed. Of each entry the
// path is scanned, and what git stores of it: a file's content, a link's
// target. Paths the guard allows for the worktree's agent (where they lie)
// are passed over; files that do not exist are not read (git stages a
// missing file as its removal). Reads settings.json once. Error:
// SecretFound with the first secret of the message, or else of the first
// entry in list order that holds one; nothing is changed.
[[nodiscard]] std::expected<void, TrackedError> refuse_secrets(const LinkedWorktree& worktree,
                                                               const std::vector<std::string>& files,
                                                               std::string_view message);

// Where each of `files` lies in the worktree (path_in_worktree). Error:
// PathOutside for the first that lies outside it.
[[nodiscard]] std::expected<std::vector<std::string>, TrackedError> listed_paths(const LinkedWorktree& worktree,
                                                                                 const std::vector<std::string>& files);

}  // namespace qel
