#include "common/git/message.hpp"

#include "common/platform/text.hpp"

namespace qel {
namespace {

// git's own notion of white space at a line's end.
bool is_git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string cleaned_message(std::string_view message) {
  std::string cleaned;
  bool empty_line_pending = false;
  while (!message.empty()) {
    std::string_view line = platform::take_line(message);
    while (!line.empty() && is_git_space(line.back())) line.remove_suffix(1);
    if (line.empty()) {
      empty_line_pending = !cleaned.empty();
      continue;
    }
    if (empty_line_pending) cleaned += '\n';
    empty_line_pending = false;
    cleaned.append(line).append("\n");
  }
  return cleaned;
}

}  // namespace qel
