#include "common/git/housekeeping.hpp"

#include <algorithm>
#include <array>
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
using Clock = std::chrono::steady_clock;

// Loose references, of branches and of origin's branches together, beyond
// which they are packed: a commit in a home with a thousand agents reads
// every one of them (the push's list of what the remote has, the checks of
// what is reachable), one file each.
constexpr std::size_t kLooseRefs = 100;
// Loose objects in the sample directories "00" to "0f" (1/16 of all of
// them) beyond which they are packed: about 256 in all, some 85 payload
// commits. git's own rule waits for 6,700, by which time every walk over a
// thousand branches opens a file per commit.
constexpr std::size_t kSampleDirectories = 16;
constexpr std::size_t kLooseInSample = 16;
// git's gc.autoPackLimit; the geometric repack keeps far fewer.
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

bool any_name(std::string_view) { return true; }

// A loose object is named by the rest of its id: 38 hexadecimal digits
// (SHA-1) or 62 (SHA-256).
bool loose_object_name(std::string_view name) {
  return (name.size() == 38 || name.size() == 62) && name.find_first_not_of("0123456789abcdef") == name.npos;
}

std::size_t loose_objects_in_sample(const fs::path& objects) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::size_t loose = 0;
  for (std::size_t dir = 0; dir < kSampleDirectories && loose <= kLooseInSample; ++dir) {
    const std::array<char, 2> name{'0', kHex[dir]};
    loose += count_entries(objects / std::string_view(name.data(), name.size()), kLooseInSample + 1 - loose,
                           loose_object_name);
  }
  return loose;
}

// The packs: how many, and when the newest was made.
struct Packs {
  std::size_t count = 0;
  std::optional<fs::file_time_type> newest;
};

// Counted and dated by their index files: git writes a pack's index once,
// while it touches the pack itself whenever it writes an object the pack
// already holds (a file given back its old content), which says nothing
// about what the commit-graph lacks.
Packs packs_in(const fs::path& objects) {
  Packs packs;
  std::error_code error;
  for (fs::directory_iterator entry(objects / "pack", error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() != ".idx") continue;
    ++packs.count;
    std::error_code unknown;
    const auto written = entry->last_write_time(unknown);
    if (!unknown && (!packs.newest || written > *packs.newest)) packs.newest = written;
  }
  return packs;
}

// When the commit-graph was last written, in either of its forms: one
// file, or a chain of layers (--split), whose chain file is rewritten with
// every layer.
std::optional<fs::file_time_type> commit_graph_written(const fs::path& objects) {
  std::optional<fs::file_time_type> written;
  for (const fs::path& file :
       {objects / "info" / "commit-graph", objects / "info" / "commit-graphs" / "commit-graph-chain"}) {
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    if (!error && (!written || time > *written)) written = time;
  }
  return written;
}

// Runs one housekeeping command in the bare repository, in the foreground
// and in a process group of its own, so that the limit ends it together
// with the commands it runs and nothing of it goes on after the call.
std::expected<void, GitError> run_step(const fs::path& seed, std::initializer_list<std::string_view> args,
                                       std::chrono::nanoseconds limit) {
  auto run = run_private_git(platform::path_to_text(seed), args, std::nullopt, limit, GitOptions{.never_prompt = true});
  if (!run) return std::unexpected(run.error());
  return {};
}

}  // namespace

HousekeepingNeeds housekeeping_needs(const fs::path& seed) {
  const fs::path objects = seed / "objects";
  const std::size_t branches = count_entries(seed / "refs" / "heads", kLooseRefs + 1, any_name);
  const std::size_t origin = count_entries(seed / "refs" / "remotes" / "origin", kLooseRefs + 1 - branches, any_name);
  const Packs packs = packs_in(objects);
  const auto graph = commit_graph_written(objects);
  return {.pack_refs = branches + origin > kLooseRefs,
          .repack = loose_objects_in_sample(objects) > kLooseInSample || packs.count > kPacks,
          .commit_graph = packs.newest && (!graph || *packs.newest > *graph)};
}

bool needs_housekeeping(const fs::path& seed) { return housekeeping_needs(seed).any(); }

std::expected<void, GitError> tidy_repository(const fs::path& seed, std::chrono::nanoseconds limit) {
  const HousekeepingNeeds needs = housekeeping_needs(seed);
  if (!needs.any()) return {};
  // Also keeps two processes from tidying at once.
  const auto records = lock_worktree_records(seed, 0ms);
  if (!records) return {};
  const auto end = Clock::now() + limit;
  const auto left = [end] { return std::max(std::chrono::nanoseconds::zero(), end - Clock::now()); };
  if (needs.pack_refs) {
    if (auto packed = run_step(seed, {"pack-refs", "--all"}, left()); !packed) return packed;
  }
  if (needs.repack) {
    auto repacked = run_step(seed, {"repack", "-d", "-q", "--geometric=2", "--no-write-bitmap-index"}, left());
    if (!repacked) return repacked;
  }
  if (needs.repack || needs.commit_graph) {
    return run_step(seed, {"commit-graph", "write", "--reachable", "--split", "--no-progress"}, left());
  }
  return {};
}

}  // namespace qel
