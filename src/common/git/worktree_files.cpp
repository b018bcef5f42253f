#include "common/git/worktree_files.hpp"

#include <algorithm>
#include <system_error>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel {

namespace fs = std::filesystem;

std::vector<std::string> gitdir_lines(std::string_view dot_git_text) {
  std::vector<std::string> dirs;
  if (!platform::is_valid_utf8(dot_git_text)) return dirs;
  std::string_view rest = dot_git_text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = platform::trim(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.starts_with("gitdir:")) continue;
    const std::string_view dir = platform::trim(line.substr(7));
    if (!dir.empty()) dirs.emplace_back(dir);
  }
  return dirs;
}

std::vector<fs::path> worktree_git_dirs(const fs::path& worktree) {
  const fs::path dot_git = worktree / ".git";
  std::error_code error;
  const fs::file_status status = fs::status(dot_git, error);
  if (fs::is_directory(status)) return {dot_git};
  std::vector<fs::path> dirs;
  if (!fs::is_regular_file(status)) return dirs;
  const auto content = platform::read_file(dot_git);
  if (!content) return dirs;
  // git writes a relative gitdir relative to the `.git` file; an absolute
  // one replaces the worktree part of the join.
  for (const std::string& dir : gitdir_lines(*content)) dirs.push_back(worktree / platform::path_from_text(dir));
  return dirs;
}

std::expected<std::optional<platform::FileLock>, std::error_code> lock_worktree(const fs::path& worktree,
                                                                                std::chrono::milliseconds wait) {
  const std::vector<fs::path> dirs = worktree_git_dirs(worktree);
  if (dirs.empty()) return std::nullopt;
  auto lock = platform::FileLock::acquire(dirs.front() / "qel.lock", wait);
  if (!lock) return std::unexpected(lock.error());
  return std::optional<platform::FileLock>(std::move(*lock));
}

}  // namespace qel
