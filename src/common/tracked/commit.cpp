#include "qel/tracked.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "common/git/identity.hpp"
#include "common/git/runner.hpp"
#include "common/git/stamp.hpp"
#include "common/git/worktree_files.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/post_commit.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPayloadLimit = 500ms;

// The caller's message, then one empty line and the stamp of where the
// program runs (not of the worktree).
std::string message_with_stamp(std::string_view message) {
  const std::string stamp = stamp_text(current_work_context());
  if (stamp.empty()) return std::string(message);
  return std::string(message) + "\n\n" + stamp;
}

// git explains a refused commit with nothing staged on its standard output,
// which the runner drops, and leaves standard error empty.
TrackedError commit_failure(const GitError& error) {
  if (error.kind == GitError::Kind::NonZero && platform::trim(error.stderr_text).empty()) {
    return TrackedError::git_failed("nothing to commit");
  }
  return TrackedError::from(error);
}

// The listed files as they are on disk: content, or absent. Directories
// and other kinds are not files of the payload and are not kept.
struct FileState {
  std::filesystem::path path;
  std::optional<std::string> content;
};

std::vector<FileState> snapshot(const std::filesystem::path& worktree, const std::vector<std::string>& files) {
  std::vector<FileState> states;
  for (const auto& file : files) {
    const std::filesystem::path path = worktree / platform::path_from_text(file);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      states.push_back({path, std::nullopt});
    } else if (std::filesystem::is_regular_file(status)) {
      if (auto content = platform::read_file(path)) states.push_back({path, std::move(*content)});
    }
  }
  return states;
}

void restore(const std::vector<FileState>& states) {
  for (const FileState& state : states) {
    std::error_code ignored;
    if (state.content) {
      (void)platform::write_file(state.path, *state.content);
    } else {
      std::filesystem::remove(state.path, ignored);
    }
  }
}

// A rebase left in progress (a sync killed half-way, a crash) keeps the
// worktree on a detached HEAD: a commit there would land on no branch. It is
// aborted first, and since the abort resets the worktree to the branch, the
// files the caller is committing are kept across it.
std::expected<void, TrackedError> leave_stale_rebase(const std::filesystem::path& worktree,
                                                     const std::vector<std::string>& files) {
  if (!rebase_in_progress(worktree)) return {};
  const std::vector<FileState> kept = snapshot(worktree, files);
  abort_stale_rebase(worktree);
  restore(kept);
  if (rebase_in_progress(worktree)) {
    return std::unexpected(TrackedError::git_failed("a rebase is in progress and could not be aborted"));
  }
  return {};
}

}  // namespace

std::expected<void, TrackedError> commit_in_worktree(const std::filesystem::path& worktree,
                                                     const std::vector<std::string>& files, std::string_view message,
                                                     std::chrono::nanoseconds limit) {
  // Another process's commit or rebase in this worktree finishes first.
  const auto lock = lock_worktree(worktree);
  if (!lock) {
    if (lock.error() == std::errc::timed_out) {
      return std::unexpected(TrackedError::git_failed("worktree busy: another process kept it locked for " +
                                                      std::to_string(kWorktreeLockWait.count()) + " s"));
    }
    return std::unexpected(TrackedError::io_error(lock.error()));
  }
  if (auto left = leave_stale_rebase(worktree, files); !left) return left;
  const std::string worktree_text = platform::path_to_text(worktree);
  for (const auto& file : files) {
    // After "--" a name that starts with "-" is still a path.
    auto staged = run_git({"-C", worktree_text, "add", "--", file}, std::nullopt, limit);
    if (!staged) return std::unexpected(TrackedError::from(staged.error()));
  }
  // Without --allow-empty: a commit that changes nothing is refused.
  auto committed =
      run_git({"-C", worktree_text, "-c", std::string(kUserNameSetting), "-c", std::string(kUserEmailSetting), "commit",
               "--allow-empty-message", "-m", message_with_stamp(message)},
              std::nullopt, limit);
  if (!committed) return std::unexpected(commit_failure(committed.error()));
  return {};
}

std::expected<void, TrackedError> commit_agent_files(std::string_view agent_id, const std::vector<std::string>& files,
                                                     std::string_view message, std::chrono::nanoseconds limit) {
  auto worktree = ensure_agent_worktree(agent_id);
  if (!worktree) return std::unexpected(worktree.error());
  return commit_in_worktree(*worktree, files, message, limit);
}

std::expected<void, TrackedError> commit_agent_payload(std::string_view agent_id, const std::vector<std::string>& files,
                                                       std::string_view message) {
  if (auto committed = commit_agent_files(agent_id, files, message, kPayloadLimit); !committed) return committed;
  // The commit stands whatever the sync does; it reports nothing back.
  post_commit_sync("a-" + std::string(agent_id), tracked_agent_dir(agent_id));
  return {};
}

}  // namespace qel
