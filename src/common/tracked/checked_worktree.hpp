// The check every operation of the tracked repository makes before it runs
// git in a worktree (or touches its administrative files): that the
// worktree is one of the tracked repository's own (see linked_worktree).
// One that is not is refused with an error that names it; nothing runs
// there.
//
//   auto linked = qel::checked_worktree(worktree);
//   if (!linked) return std::unexpected(linked.error());
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/git/worktree_files.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// `worktree` checked against the tracked repository of the home. Errors:
// GitFailed("refusing to run git in <worktree>: <link_problem>").
[[nodiscard]] std::expected<LinkedWorktree, TrackedError> checked_worktree(const std::filesystem::path& worktree);

// What is wrong with a worktree's link, for messages: "its .git file names
// /home/u/work/.git, outside the tracked repository's worktrees".
[[nodiscard]] std::string link_problem(const WorktreeLinkError& error);

}  // namespace qel
