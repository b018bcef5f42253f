// When a lock file git left in one of the library's worktrees is stale: the
// rule both the worktree lookup (which removes such a lock) and the doctor
// (which reports one) apply.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel {

// A lock older than this was left by a git that died: every git command the
// library runs in its worktrees ends well within it.
inline constexpr std::chrono::seconds kStaleLockAge{60};

// The size of the lock at `lock` when it is stale: last written more than
// kStaleLockAge ago, counted in whole seconds, whatever it holds (git killed
// while writing the index leaves a non-empty one). A lock from the future is
// never stale. Nothing when it is not stale or cannot be examined.
[[nodiscard]] std::optional<std::uintmax_t> stale_lock_size(const std::filesystem::path& lock);

}  // namespace qel
