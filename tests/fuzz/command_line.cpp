// The Windows command line of a child process: a program name and arguments
// made of the input are joined by the quoting the library uses, then split
// again by a model of CommandLineToArgvW; the same list must come back.
//
// Input: NUL-separated parts, each byte one character (so every character
// the quoting treats specially can appear): the program name, then the
// arguments. A program name cannot hold a quote and never ends in a
// backslash, so those are taken out of it first.
#include <string>
#include <vector>

#include "common/platform/command_line.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// CommandLineToArgvW, as Microsoft documents it ("Parsing C++ command-line
// arguments"). The program name: up to the next quote when it begins with
// one, else up to white space, backslashes taken literally. Each argument
// after it: white space outside quotes ends it; 2n backslashes and a quote
// give n backslashes and open or close quoting; 2n + 1 backslashes and a
// quote give n backslashes and a literal quote; other backslashes are
// literal; inside quotes, two quotes give one literal quote.
std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t at = 0;
  std::wstring program;
  if (!line.empty() && line[0] == L'"') {
    const std::size_t end = std::min(line.find(L'"', 1), line.size());
    program = line.substr(1, end - 1);
    at = std::min(end + 1, line.size());
  } else {
    while (at < line.size() && !is_blank(line[at])) program += line[at++];
  }
  args.push_back(program);
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) return args;
    std::wstring arg;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      if (line[at] == L'\\') {
        std::size_t backslashes = 0;
        for (; at < line.size() && line[at] == L'\\'; ++at) ++backslashes;
        if (at < line.size() && line[at] == L'"') {
          arg.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) arg += line[at++];
        } else {
          arg.append(backslashes, L'\\');
        }
      } else if (line[at] == L'"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          arg += L'"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        arg += line[at++];
      }
    }
    args.push_back(std::move(arg));
  }
}

std::wstring widen(std::string_view part) {
  std::wstring wide;
  for (const char c : part) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  std::vector<std::wstring> args;
  for (const std::string_view part : split_parts(as_text(data, size))) args.push_back(widen(part));
  std::erase(args.front(), L'"');
  while (!args.front().empty() && args.front().back() == L'\\') args.front().pop_back();
  std::wstring line;
  for (const std::wstring& arg : args) qel::platform::append_argument(line, arg);
  require(split_command_line(line) == args, "CommandLineToArgvW gives back every argument");
  return 0;
}
