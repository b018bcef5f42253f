// Worktrees in a repository that is known to be bootstrapped: what the
// public worktree requests do after their bootstrap, and what the bootstrap's
// own migration uses, so that it never bootstraps again from inside itself.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qel/tracked.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// The worktree of `kind` and `id` (a valid id) in the bare repository at
// `seed`: reused, after a stale index.lock is cleared, or made on its
// branch, which a new branch starts from `start`. Result: the worktree path.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> worktree_in(const std::filesystem::path& seed,
                                                                             TrackedKind kind, std::string_view id,
                                                                             const std::string& start);

// The agent's worktree in the bare repository at `seed`, wired to the sync
// remote. With sync on, a new branch starts from the remote's copy of it
// when the remote has one, otherwise from main.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> agent_worktree_in(const std::filesystem::path& seed,
                                                                                   std::string_view id);

}  // namespace qel
