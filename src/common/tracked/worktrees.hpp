// Worktrees in a repository that is known to be bootstrapped: what the
// public worktree requests do after their bootstrap, and what the bootstrap's
// own migration uses, so that it never bootstraps again from inside itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "qel/tracked.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// The worktree of `kind` and `id` (a valid id) in the bare repository at
// `seed`: reused, after a stale index.lock is cleared, or made on its
// branch. Result: the worktree path.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> worktree_in(const std::filesystem::path& seed,
                                                                             TrackedKind kind, std::string_view id);

// The agent's worktree in the bare repository at `seed`, then wired to the
// sync remote.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> agent_worktree_in(const std::filesystem::path& seed,
                                                                                   std::string_view id);

}  // namespace qel
