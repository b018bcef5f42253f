// Where a worktree keeps git's administrative files. A worktree made by
// `git worktree add` has a `.git` file whose "gitdir:" line names its
// administrative directory (inside the main repository); a worktree made by
// `git init` or `git clone` has a `.git` directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The directories named by the "gitdir:" lines of a `.git` file's text, in
// order, each trimmed of white space and taken as written. None when the text
// is not valid UTF-8. Lines end at a line feed; each line is trimmed before
// it is looked at.
[[nodiscard]] std::vector<std::string> gitdir_lines(std::string_view dot_git_text);

// The administrative directories of `worktree`: its `.git` when that is a
// directory; otherwise the directories named in its `.git` file, a relative
// one read relative to the worktree. None when neither can be read.
[[nodiscard]] std::vector<std::filesystem::path> worktree_git_dirs(const std::filesystem::path& worktree);

}  // namespace qel
