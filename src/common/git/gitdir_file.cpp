#include "common/git/gitdir_lines.hpp"

#include "common/platform/text.hpp"

namespace qel {

std::vector<std::string> gitdir_lines(std::string_view dot_git_text) {
  std::vector<std::string> dirs;
  if (!platform::is_valid_utf8(dot_git_text)) return dirs;
  std::string_view rest = dot_git_text;
  while (!rest.empty()) {
    const std::string_view line = platform::trim(platform::take_line(rest));
    if (!line.starts_with("gitdir:")) continue;
    const std::string_view dir = platform::trim(line.substr(7));
    if (!dir.empty()) dirs.emplace_back(dir);
  }
  return dirs;
}

}  // namespace qel
