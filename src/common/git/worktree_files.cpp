#include "common/git/worktree_files.hpp"

#include <algorithm>
#include <system_error>

#include "common/git/gitdir_lines.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel {

namespace fs = std::filesystem;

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

bool rebase_in_progress(const fs::path& worktree) {
  return std::ranges::any_of(worktree_git_dirs(worktree), [](const fs::path& git_dir) {
    std::error_code error;
    return fs::exists(fs::symlink_status(git_dir / "rebase-merge", error)) ||
           fs::exists(fs::symlink_status(git_dir / "rebase-apply", error));
  });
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
