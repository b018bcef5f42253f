#include "common/git/worktree_files.hpp"

#include <optional>

#include "common/git/gitdir_file.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

using Fault = WorktreeLinkError::Fault;

std::unexpected<WorktreeLinkError> fault(Fault kind, fs::path named = {}) {
  return std::unexpected(WorktreeLinkError{kind, std::move(named)});
}

// The file the `gitdir` file of the administrative directory `admin` names
// (git writes the path of the worktree's `.git`, absolute or relative to
// `admin`, and a line feed).
std::optional<fs::path> linked_back(const fs::path& admin) {
  const auto text = platform::read_file(admin / "gitdir");
  if (!text) return std::nullopt;
  std::string_view named = *text;
  while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.remove_suffix(1);
  if (named.empty()) return std::nullopt;
  return admin / platform::path_from_text(named);
}

}  // namespace

std::expected<LinkedWorktree, WorktreeLinkError> linked_worktree(const fs::path& worktree, const fs::path& seed) {
  const fs::path dot_git = worktree / ".git";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(dot_git, error))) return fault(Fault::NoGitFile);
  const auto text = platform::read_file(dot_git);
  const auto gitdir = text ? gitdir_of(*text) : std::nullopt;
  if (!gitdir) return fault(Fault::NoGitdir);
  // git reads a relative one relative to the worktree; an absolute one
  // replaces the worktree part of the join.
  const fs::path named = worktree / platform::path_from_text(*gitdir);
  const fs::path records = seed / "worktrees";
  const fs::path real_records = fs::canonical(records, error);
  if (error) return fault(Fault::OutsideRepository, named);
  const fs::path real = fs::weakly_canonical(named, error);
  if (error || real.parent_path() != real_records || !real.has_filename()) {
    return fault(Fault::OutsideRepository, named);
  }
  // Spelled from the home, as every other path of the library is.
  const fs::path admin = records / real.filename();
  if (!fs::is_directory(fs::symlink_status(admin, error))) return fault(Fault::AdminMissing, named);
  const auto back = linked_back(admin);
  if (!back || !fs::equivalent(*back, dot_git, error) || error) return fault(Fault::NotLinkedBack, named);
  return LinkedWorktree{worktree, admin};
}

bool rebase_in_progress(const LinkedWorktree& worktree) {
  std::error_code error;
  return fs::exists(fs::symlink_status(worktree.admin / "rebase-merge", error)) ||
         fs::exists(fs::symlink_status(worktree.admin / "rebase-apply", error));
}

std::expected<platform::FileLock, std::error_code> lock_worktree(const LinkedWorktree& worktree,
                                                                 std::chrono::milliseconds wait) {
  return platform::FileLock::acquire(worktree.admin / "qel.lock", wait);
}

std::expected<platform::FileLock, std::error_code> lock_sync(const LinkedWorktree& worktree,
                                                             std::chrono::milliseconds wait) {
  return platform::FileLock::acquire(worktree.admin / "qel-sync.lock", wait);
}

}  // namespace qel
