#include "common/tracked/checked_worktree.hpp"

#include "qel/home.hpp"
#include "qel/tracked.hpp"

namespace qel {

std::string link_problem(const WorktreeLinkError& error) {
  using Fault = WorktreeLinkError::Fault;
  switch (error.fault) {
    case Fault::NoGitFile: return "its .git is not a file (it is missing, a directory or a link)";
    case Fault::NoGitdir: return "its .git file names no administrative directory";
    case Fault::OutsideRepository:
      return "its .git file names " + display_path(error.named) + ", outside the tracked repository's worktrees";
    case Fault::AdminMissing: return "its administrative directory " + display_path(error.named) + " is missing";
    case Fault::NotLinkedBack:
      return "its .git file names " + display_path(error.named) + ", the administrative directory of another worktree";
  }
  return "its .git file does not link it to the tracked repository";
}

std::expected<LinkedWorktree, TrackedError> checked_worktree(const std::filesystem::path& worktree) {
  auto linked = linked_worktree(worktree, seed_path());
  if (!linked) {
    return std::unexpected(TrackedError::git_failed("refusing to run git in " + display_path(worktree) + ": " +
                                                    link_problem(linked.error())));
  }
  return *std::move(linked);
}

}  // namespace qel
