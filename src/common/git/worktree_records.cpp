#include "common/git/worktree_records.hpp"

#include <optional>

#include "common/git/private_repo.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPruneLimit = 500ms;
constexpr std::string_view kLockName = "qel-worktrees.lock";
// Its modification time is when the last prune began.
constexpr std::string_view kPrunedMark = "qel-pruned";

// Whether one of `dirs` changed since the mark was made: removed entries
// show there. A directory that does not exist has nothing to prune (its
// own removal shows in its parent); a mark that cannot be read is no proof.
bool changed_since_mark(const std::filesystem::path& mark, std::initializer_list<std::filesystem::path> dirs) {
  std::error_code error;
  const auto marked = std::filesystem::last_write_time(mark, error);
  if (error) return true;
  for (const std::filesystem::path& dir : dirs) {
    const auto changed = std::filesystem::last_write_time(dir, error);
    if (error == std::errc::no_such_file_or_directory) continue;
    if (error || changed >= marked) return true;
  }
  return false;
}

}  // namespace

std::expected<platform::FileLock, std::error_code> lock_worktree_records(const std::filesystem::path& seed,
                                                                         std::chrono::milliseconds wait) {
  return platform::FileLock::acquire(seed / kLockName, wait);
}

void prune_worktree_records(const std::filesystem::path& seed,
                            std::initializer_list<std::filesystem::path> worktree_parents) {
  const std::filesystem::path mark = seed / kPrunedMark;
  if (!changed_since_mark(mark, worktree_parents)) return;
  const auto records = lock_worktree_records(seed, 0ms);
  if (!records) return;
  // Marked before git looks: a directory removed while it runs is seen by
  // the next call.
  (void)platform::write_file(mark, "");
  prune_locked_worktree_records(seed);
}

void prune_locked_worktree_records(const std::filesystem::path& seed) {
  (void)run_private_git(platform::path_to_text(seed), {"worktree", "prune"}, std::nullopt, kPruneLimit);
}

}  // namespace qel
