#include "common/git/worktree_records.hpp"

#include <optional>

#include "common/git/private_repo.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPruneLimit = 500ms;
constexpr std::string_view kLockName = "qel-worktrees.lock";

}  // namespace

std::expected<platform::FileLock, std::error_code> lock_worktree_records(const std::filesystem::path& seed,
                                                                         std::chrono::milliseconds wait) {
  return platform::FileLock::acquire(seed / kLockName, wait);
}

void prune_worktree_records(const std::filesystem::path& seed) {
  if (const auto records = lock_worktree_records(seed, 0ms)) prune_locked_worktree_records(seed);
}

void prune_locked_worktree_records(const std::filesystem::path& seed) {
  (void)run_private_git(platform::path_to_text(seed), {"worktree", "prune"}, std::nullopt, kPruneLimit);
}

}  // namespace qel
