// The directory a worktree's `.git` file sends git to, against a plain
// reading of git's own rule: the file begins with "gitdir: ", and the rest
// without the line feeds and carriage returns at its end names the
// directory, when anything is left and it holds no NUL.
#include "common/git/gitdir_file.hpp"
#include "common/platform/text.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

std::optional<std::string> reference_gitdir(std::string_view text) {
  const std::string prefix = "gitdir: ";
  if (text.size() < prefix.size() || std::string(text.substr(0, prefix.size())) != prefix) return std::nullopt;
  std::string dir(text.substr(prefix.size()));
  while (!dir.empty() && (dir[dir.size() - 1] == '\n' || dir[dir.size() - 1] == '\r')) dir.pop_back();
  if (dir.empty() || dir.find('\0') != std::string::npos) return std::nullopt;
  return dir;
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string_view text = as_text(data, size);
  const std::optional<std::string> dir = qel::gitdir_of(text);
  if (!qel::platform::is_valid_utf8(text)) {
    require(!dir, "text that is not UTF-8 names no directory");
    return 0;
  }
  require(dir == reference_gitdir(text), "gitdir_of agrees with the reference");
  return 0;
}
