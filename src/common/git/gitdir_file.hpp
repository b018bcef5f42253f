// Reading the "gitdir:" lines of a linked worktree's `.git` file: text in,
// directories out, apart from any file access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The directories named by the "gitdir:" lines of a `.git` file's text, in
// order, each trimmed of white space and taken as written. None when the text
// is not valid UTF-8. Lines end at a line feed; each line is trimmed before
// it is looked at.
[[nodiscard]] std::vector<std::string> gitdir_lines(std::string_view dot_git_text);

}  // namespace qel
