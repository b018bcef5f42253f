// Where the paths a payload commit lists lie in its worktree. git reads
// "fixtures/../leak.txt" as leak.txt, and the file system follows a link
// among a path's directories wherever it leads: every check of a listed
// path (the secret guard's allowed paths among them) compares where the
// path lies, never how it is spelled.
//
//   auto where = qel::path_in_worktree(worktree, "fixtures/../leak.txt");  // "leak.txt"
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qel/tracked_error.hpp"

namespace qel {

// `listed` (relative to `worktree`, or absolute) with its "." and ".."
// parts and the links among its directories resolved, relative to the
// worktree with "/" between parts; "." for the worktree itself. Its last
// part is kept as it is when it is a link: git stores a link, not what it
// points at. Error: PathOutside when the path lies outside the worktree.
[[nodiscard]] std::expected<std::string, TrackedError> path_in_worktree(const std::filesystem::path& worktree,
                                                                        std::string_view listed);

}  // namespace qel
