#include "common/platform/command_line.hpp"

namespace qel::platform {
namespace {

template <class Char>
void append_quoted(std::basic_string<Char>& line, std::basic_string_view<Char> arg) {
  if (!line.empty()) line += Char(' ');
  constexpr Char kSpecial[] = {' ', '\t', '\n', '\v', '"', 0};
  if (!arg.empty() && arg.find_first_of(kSpecial) == std::basic_string_view<Char>::npos) {
    line += arg;
    return;
  }
  line += Char('"');
  std::size_t backslashes = 0;
  for (const Char c : arg) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    line.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, Char('\\'));
  line += Char('"');
}

}  // namespace

void append_argument(std::wstring& line, std::wstring_view arg) { append_quoted(line, arg); }
void append_argument(std::string& line, std::string_view arg) { append_quoted(line, arg); }

}  // namespace qel::platform
