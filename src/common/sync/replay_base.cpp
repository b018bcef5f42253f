#include "common/sync/replay_base.hpp"

#include "common/sync/worktree_git.hpp"

namespace qel::sync {

std::string replay_upstream(const std::filesystem::path& worktree, std::string_view branch, std::string_view tip,
                            std::string_view onto, std::chrono::nanoseconds limit) {
  const std::string remote_branch = "refs/remotes/origin/" + std::string(branch);
  auto fork = run_in_worktree(worktree, {"merge-base", "--fork-point", remote_branch, tip}, limit);
  if (!fork || fork->empty()) return std::string(onto);
  return *std::move(fork);
}

}  // namespace qel::sync
