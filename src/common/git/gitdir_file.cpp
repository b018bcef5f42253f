#include "common/git/gitdir_file.hpp"

#include "common/platform/text.hpp"

namespace qel {

std::optional<std::string> gitdir_of(std::string_view dot_git_text) {
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!dot_git_text.starts_with(kPrefix) || !platform::is_valid_utf8(dot_git_text)) return std::nullopt;
  std::string_view dir = dot_git_text.substr(kPrefix.size());
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.remove_suffix(1);
  // git stops at a NUL; a path cut there is not taken.
  if (dir.empty() || dir.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(dir);
}

}  // namespace qel
