// The "gitdir:" lines of a worktree's `.git` file, against a plain reading
// of the same rule: lines end at a line feed, each is trimmed of white space,
// one that then begins with "gitdir:" names the trimmed rest, when not empty.
#include "common/git/gitdir_lines.hpp"
#include "common/platform/text.hpp"
#include "fuzz_support.hpp"
#include "reference_text.hpp"

namespace qel::fuzz {
namespace {

std::vector<std::string> reference_gitdir_lines(std::string_view text) {
  std::vector<std::string> dirs;
  std::string line;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '\n') {
      line += text[at];
      continue;
    }
    const std::string trimmed = reference_trim(line);
    line.clear();
    if (trimmed.compare(0, 7, "gitdir:") != 0) continue;
    std::string dir = reference_trim(std::string_view(trimmed).substr(7));
    if (!dir.empty()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string_view text = as_text(data, size);
  const std::vector<std::string> dirs = qel::gitdir_lines(text);
  if (!qel::platform::is_valid_utf8(text)) {
    require(dirs.empty(), "text that is not UTF-8 names no directory");
    return 0;
  }
  require(dirs == reference_gitdir_lines(text), "gitdir_lines agrees with the reference");
  return 0;
}
