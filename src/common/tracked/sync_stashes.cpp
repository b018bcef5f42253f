#include "common/tracked/sync_stashes.hpp"

#include <charconv>

#include "common/git/identity.hpp"
#include "common/git/seed_query.hpp"
#include "common/platform/text.hpp"

namespace qel {

std::vector<SyncStash> sync_stashes(const std::filesystem::path& seed) {
  // Each entry: "stash@{<index>}", its committer and its subject, NUL
  // between them.
  auto listed = query_seed(seed, {"log", "-g", "--format=%gd%x00%cn%x00%gs", "stash", "--"});
  if (!listed) return {};  // no stash at all
  constexpr std::string_view kSelector = "stash@{";
  constexpr std::string_view kWip = "WIP on ";
  std::vector<SyncStash> stashes;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    std::string_view line = platform::take_line(rest);
    const std::string_view selector = platform::take_line(line, '\0');
    const std::string_view committer = platform::take_line(line, '\0');
    if (committer != kCommitUserName || !selector.starts_with(kSelector) || !line.starts_with(kWip)) continue;
    std::uint32_t index = 0;
    const char* digits = selector.data() + kSelector.size();
    if (std::from_chars(digits, selector.data() + selector.size(), index).ec != std::errc()) continue;
    const std::string_view subject = line.substr(kWip.size());
    const std::size_t colon = subject.find(": ");
    if (colon == std::string_view::npos) continue;
    stashes.push_back({index, std::string(subject.substr(0, colon))});
  }
  return stashes;
}

}  // namespace qel
