// The tracked repository's housekeeping, in the library's hands. git's own
// automatic housekeeping never starts inside one of the library's commands
// (they run with maintenance.auto=false): a commit that repacked a large
// repository would overrun its 500 ms. Instead, after a payload commit, the
// library runs `git gc --auto` itself, in the foreground and bounded, when
// the repository shows what makes git's own rule want it: many loose
// objects, or many packs. It packs the objects and the references and
// writes the commit-graph, which keep the commands of a repository with
// many agents' branches from walking them one file at a time.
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

// Whether the bare repository at `seed` wants housekeeping by git's default
// rule: more than 6,700 loose objects (judged, as git judges them, by the
// one object directory "17", which holds about 1/256 of them), or more
// than 50 packs. One directory listing each; no git process.
[[nodiscard]] bool needs_housekeeping(const std::filesystem::path& seed);

// Runs `git gc --auto` in the bare repository at `seed` when it needs it
// and no other process adds or prunes worktrees right now (gc prunes
// worktree records too, so it holds the records lock; when another process
// holds it, the run is left to a later commit). A run that exceeds `limit`
// is ended: git removes its lock files when it is told to stop, and every
// step it takes replaces files whole, so the repository stays usable.
// Result: the failure of the gc run, if it ran and failed.
[[nodiscard]] std::expected<void, GitError> tidy_repository(const std::filesystem::path& seed,
                                                            std::chrono::nanoseconds limit = kHousekeepingLimit);

}  // namespace qel
