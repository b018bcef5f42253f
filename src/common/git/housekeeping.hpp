// The tracked repository's housekeeping, in the library's hands. git's own
// automatic housekeeping never starts inside one of the library's commands
// (they run with maintenance.auto=false): a commit that repacked a large
// repository would overrun its 500 ms. Instead, after a payload commit, the
// library looks at what the repository has collected (a few directory
// listings, no git process) and, when a home of many agents has piled up
// enough of it, tidies it, in the foreground and bounded: it packs the
// references, rolls the loose objects and the small packs into packs, and
// brings the commit-graph up to date. These keep the commands of a
// repository with many agents' branches (a push reads every branch the
// remote has) from reading them one file and one object at a time.
//
//   (void)qel::tidy_repository(seed);  // after a payload commit
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "qel/git_error.hpp"

namespace qel {

// The limit of one housekeeping run, as of a sync step.
inline constexpr std::chrono::seconds kHousekeepingLimit{30};

// What the repository wants done.
struct HousekeepingNeeds {
  // More than 100 loose references of branches and of origin's branches:
  // every commit of an agent leaves its branch, and every push origin's
  // copy of it, as a file of its own.
  bool pack_refs = false;
  // More than about 256 loose objects (judged by the 16 object directories
  // "00" to "0f", which hold 1/16 of them), or more than 50 packs.
  bool repack = false;
  // A pack, and no commit-graph or one older than a pack (as its index dates
  // it). A repack always writes the commit-graph after it.
  bool commit_graph = false;

  [[nodiscard]] bool any() const noexcept { return pack_refs || repack || commit_graph; }
};

// Looks at the bare repository at `seed`: a few directory listings and
// modification times; no git process.
[[nodiscard]] HousekeepingNeeds housekeeping_needs(const std::filesystem::path& seed);

// Whether the repository at `seed` wants any housekeeping.
[[nodiscard]] bool needs_housekeeping(const std::filesystem::path& seed);

// Does what the bare repository at `seed` needs, when it needs something
// and no other process adds or prunes worktrees or tidies right now (it
// holds the records lock; when another process holds it, the run is left
// to a later commit): `git pack-refs --all`, `git repack -d --geometric=2`
// (which packs the loose objects and merges packs only while they are of
// like size, so its cost follows what came since the last run), and
// `git commit-graph write --reachable --split` (which adds a layer for the
// commits the graph lacks). Together they take at most `limit`; a command
// that would exceed it is ended: git removes its lock files when it is told
// to stop, and every step it takes replaces files whole, so the repository
// stays usable. Result: the failure of the first command that failed.
[[nodiscard]] std::expected<void, GitError> tidy_repository(const std::filesystem::path& seed,
                                                            std::chrono::nanoseconds limit = kHousekeepingLimit);

}  // namespace qel
