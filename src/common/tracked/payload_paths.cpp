#include "common/tracked/payload_paths.hpp"

#include <algorithm>

#include "common/platform/os.hpp"
#include "common/platform/text.hpp"

namespace qel {

namespace fs = std::filesystem;

std::expected<std::string, TrackedError> path_in_worktree(const fs::path& worktree, std::string_view listed) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(worktree, error);
  const fs::path given = platform::path_from_text(listed);
  const fs::path full = (given.is_absolute() ? given : worktree / given).lexically_normal();
  // lexically_normal ends a path to a directory with a separator, which
  // leaves an empty last part.
  const fs::path name = full.filename();
  const bool named = !name.empty() && name != "." && name != "..";
  fs::path where = fs::weakly_canonical(named ? full.parent_path() : full, error);
  if (named) where /= name;
  const fs::path relative = where.lexically_relative(root);
  if (error || relative.empty() || *relative.begin() == "..") {
    return std::unexpected(TrackedError::path_outside(std::string(listed)));
  }
  std::string text = platform::path_to_text(relative);
  if (platform::kWindows) std::ranges::replace(text, '\\', '/');
  return text;
}

}  // namespace qel
