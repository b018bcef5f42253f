#include "common/sync/blobs.hpp"

#include <charconv>

#include "common/sync/worktree_git.hpp"

namespace qel::sync {

std::expected<std::vector<std::string>, GitError> read_blobs(const std::filesystem::path& dir,
                                                             const std::vector<std::string>& ids,
                                                             std::chrono::nanoseconds limit) {
  if (ids.empty()) return std::vector<std::string>{};
  std::string request;
  for (const std::string& id : ids) request += id + "\n";
  const auto out = run_in_worktree(dir, {"cat-file", "--batch"}, limit, request,
                                   GitOptions{.never_prompt = true, .raw_output = true});
  if (!out) return std::unexpected(out.error());
  // Each answer: "<id> <type> <size>\n", the content, "\n"; or
  // "<id> missing\n".
  std::vector<std::string> blobs;
  std::string_view rest = *out;
  for (const std::string& id : ids) {
    const std::string_view header = platform::take_line(rest);
    const std::size_t space = header.rfind(' ');
    std::size_t size = 0;
    const std::string_view digits = space == std::string_view::npos ? header : header.substr(space + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (space == std::string_view::npos || error != std::errc{} || end != digits.data() + digits.size() ||
        size > rest.size()) {
      return std::unexpected(GitError::non_zero("git cannot read the object " + id + "\n"));
    }
    blobs.emplace_back(rest.substr(0, size));
    rest.remove_prefix(std::min(rest.size(), size + 1));
  }
  return blobs;
}

}  // namespace qel::sync
