#include "common/git/housekeeping.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/git/private_repo.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// git's defaults: gc.auto (6,700 loose objects, of which one directory of
// the 256 holds a share that rounds up to 27) and gc.autoPackLimit.
constexpr std::size_t kLooseInSampleDirectory = 27;
constexpr std::size_t kPacks = 50;

// The entries of `dir` whose names pass `counted`, stopping once `enough`
// are found.
template <class Counted>
std::size_t count_entries(const fs::path& dir, std::size_t enough, Counted counted) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end && count < enough;
       entry.increment(error)) {
    const auto name = platform::path_to_unicode(entry->path().filename());
    if (name && counted(std::string_view(*name))) ++count;
  }
  return count;
}

}  // namespace

bool needs_housekeeping(const fs::path& seed) {
  const fs::path objects = seed / "objects";
  // A loose object is named by the rest of its id: 38 hexadecimal digits
  // (SHA-1) or 62 (SHA-256).
  const auto loose = count_entries(objects / "17", kLooseInSampleDirectory + 1, [](std::string_view name) {
    return (name.size() == 38 || name.size() == 62) && name.find_first_not_of("0123456789abcdef") == name.npos;
  });
  const auto packs =
      count_entries(objects / "pack", kPacks + 1, [](std::string_view name) { return name.ends_with(".pack"); });
  return loose > kLooseInSampleDirectory || packs > kPacks;
}

std::expected<void, GitError> tidy_repository(const fs::path& seed, std::chrono::nanoseconds limit) {
  if (!needs_housekeeping(seed)) return {};
  const auto records = lock_worktree_records(seed, 0ms);
  if (!records) return {};
  // In the foreground and in a process group of its own, so that the limit
  // ends gc together with the commands it runs (pack-refs, repack), and
  // nothing of it goes on after the call.
  auto run = run_private_git(platform::path_to_text(seed), {"-c", "gc.autoDetach=false", "gc", "--auto", "--quiet"},
                             std::nullopt, limit, GitOptions{.never_prompt = true});
  if (!run) return std::unexpected(run.error());
  return {};
}

}  // namespace qel
