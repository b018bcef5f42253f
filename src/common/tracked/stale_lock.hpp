// When a lock file git left in one of the library's worktrees or in the
// tracked repository is stale: the rule both the library's calls (which
// remove such a lock) and the doctor (which reports one) apply.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qel {

// A lock older than this was left by a git that died: every git command the
// library runs in its worktrees ends well within it.
inline constexpr std::chrono::seconds kStaleLockAge{60};

// The size of the lock at `lock` when it is stale: last written more than
// kStaleLockAge ago, counted in whole seconds, whatever it holds (git killed
// while writing the index leaves a non-empty one). A lock from the future is
// never stale. Nothing when it is not stale or cannot be examined.
[[nodiscard]] std::optional<std::uintmax_t> stale_lock_size(const std::filesystem::path& lock);

// Removes the lock at `lock` when it is stale, saying so ("tracked: removed
// stale index.lock at ..."); a lock that cannot be removed is warned of.
void remove_stale_lock(const std::filesystem::path& lock);

// Removes the stale locks in the tracked repository `seed` that stop every
// update of `branch`: its own lock and packed-refs.lock. git creates a lock
// file a moment before it notes it for removal, so even a git ended by
// SIGTERM (a time limit, an interrupted housekeeping run) can leave one.
void remove_stale_branch_locks(const std::filesystem::path& seed, std::string_view branch);

}  // namespace qel
