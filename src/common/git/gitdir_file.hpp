// Reading a linked worktree's `.git` file the way git reads it: text in,
// the directory git goes to out, apart from any file access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The directory that a `.git` file holding `dot_git_text` sends git to,
// exactly as git reads it: the text must begin with "gitdir: " (one space);
// the rest, less the line feeds and carriage returns at its very end, is the
// directory as written, white space and any further lines included (git
// then finds no repository there). A relative one is relative to the
// worktree. Nothing when the text does not begin so, names nothing, holds a
// NUL (where git would cut it) or is not valid UTF-8.
[[nodiscard]] std::optional<std::string> gitdir_of(std::string_view dot_git_text);

}  // namespace qel
