#include "qel/tracked.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/git/git_words.hpp"
#include "common/git/housekeeping.hpp"
#include "common/git/identity.hpp"
#include "common/git/message.hpp"
#include "common/git/private_repo.hpp"
#include "common/git/repo_files.hpp"
#include "common/git/stamp.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/post_commit.hpp"
#include "common/tracked/background_sync.hpp"
#include "common/tracked/checked_worktree.hpp"
#include "common/tracked/git_failure.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/payload_guard.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr auto kPayloadLimit = 500ms;

// Longer messages go to git on standard input rather than on its command
// line, which the system limits (a whole Windows command line to about
// 32,000 characters, one argument on Linux to 128 KiB).
constexpr std::size_t kLongestMessageArgument = std::size_t{8} * 1024;

// Why `message` or one of `files` cannot reach git as given: a command line
// (and git's own reading of a message file) ends each text at its first
// NUL, so git would commit a message cut there, without the stamp after it,
// and stage the file named by what comes before it.
std::optional<TrackedError> refused_text(std::string_view message, const std::vector<std::string>& files) {
  if (message.find('\0') != std::string_view::npos) {
    return TrackedError::git_failed("the commit message holds a NUL character, which git cannot store");
  }
  for (const std::string& file : files) {
    if (file.find('\0') != std::string::npos) {
      return TrackedError::git_failed("the file name " + quote(file) + " holds a NUL character");
    }
  }
  return std::nullopt;
}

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
  if (failed_silently(error)) {
    return TrackedError::git_failed("nothing to commit");
  }
  return tracked_error_from(error);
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
std::expected<void, TrackedError> leave_stale_rebase(const LinkedWorktree& worktree,
                                                     const std::vector<std::string>& files) {
  if (!rebase_in_progress(worktree)) return {};
  const std::vector<FileState> kept = snapshot(worktree.path, files);
  abort_stale_rebase(worktree);
  restore(kept);
  if (rebase_in_progress(worktree)) {
    return std::unexpected(TrackedError::git_failed("a rebase is in progress and could not be aborted"));
  }
  return {};
}

// The first ".git" at or below the listed directory `path`, or nothing.
std::optional<fs::path> nested_repository(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) return std::nullopt;
  if (platform::entry_exists(path / ".git")) return path / ".git";
  for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, error), end;
       !error && entry != end; entry.increment(error)) {
    if (entry->path().filename() == ".git") return entry->path();
  }
  return std::nullopt;
}

// The bytes of the file at `path`, or of the files below it.
std::uintmax_t size_on_disk(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) {
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }
  std::uintmax_t total = 0;
  for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::uintmax_t size = entry->is_regular_file(error) ? entry->file_size(error) : 0;
    if (!error) total += size;
  }
  return total;
}

// Stages one file. The name is a path, never a pattern: after "--" a name
// that starts with "-" is still a path, and with literal pathspecs ":/",
// "*.md" or "[ab].txt" name just the one file they spell.
// A listed directory that holds a repository of its own is refused: git
// would commit it as a link to that repository, and its files would never
// reach the remote. A file git cannot add within `limit` is named with its
// size: a retry takes as long.
std::expected<void, TrackedError> stage(const std::string& worktree, const std::string& file,
                                        std::chrono::nanoseconds limit) {
  const fs::path path = platform::path_from_text(worktree) / platform::path_from_text(file);
  if (const auto nested = nested_repository(path)) {
    return std::unexpected(
        TrackedError::not_committable(file + " holds a git repository of its own (" + platform::path_to_text(*nested) +
                                      "), which git would commit as a link to it, without its files"));
  }
  auto staged = run_private_git(worktree, {"add", "--", file}, std::nullopt, limit,
                                GitOptions{.set_env = {{"GIT_LITERAL_PATHSPECS", "1"}}});
  if (!staged && staged.error().kind == GitError::Kind::Timeout) {
    return std::unexpected(TrackedError::not_committable(
        file + " (" + std::to_string(size_on_disk(path)) + " bytes) could not be added within the limit of " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
        " ms; a retry takes as long"));
  }
  if (!staged) return std::unexpected(tracked_error_from(staged.error()));
  return {};
}

// The commit at HEAD, or nothing when there is none or git cannot say
// within `limit`. The repository's files answer without a git run, unless
// they leave a doubt.
std::optional<std::string> head_commit(const LinkedWorktree& worktree, std::chrono::nanoseconds limit) {
  if (auto read = files::head_commit(worktree)) return *std::move(read);
  auto head = run_private_git(platform::path_to_text(worktree.path), {"rev-parse", "--verify", "-q", "HEAD"},
                              std::nullopt, limit);
  if (!head) return std::nullopt;
  return *std::move(head);
}

// Whether a commit whose git ran out of time was made all the same: on a
// busy machine git can finish the commit and still exit after its limit.
// It was when HEAD is a new commit whose one parent is `before` and whose
// message is `body`.
bool commit_landed(const std::string& worktree, const std::string& before, std::string_view body,
                   std::chrono::nanoseconds limit) {
  const auto head = run_private_git(worktree, {"log", "-1", "--format=%P%x00%B", "HEAD"}, std::nullopt, limit);
  if (!head) return false;
  const std::size_t split = head->find('\0');
  if (split == std::string::npos || std::string_view(*head).substr(0, split) != before) return false;
  // The runner trims the output; compare the messages the same way.
  return platform::trim(cleaned_message(std::string_view(*head).substr(split + 1))) ==
         platform::trim(cleaned_message(body));
}

// Commits `files` (all that is staged when none is listed) with `body` as
// its message. Entries someone else staged stay staged and out of the
// commit. A message too long for a command line goes to git on standard
// input.
std::expected<void, TrackedError> commit_staged(const LinkedWorktree& linked, const std::vector<std::string>& files,
                                                const std::string& body, std::chrono::nanoseconds limit) {
  const std::optional<std::string> before = head_commit(linked, limit);
  const std::string worktree = platform::path_to_text(linked.path);
  const bool long_message = body.size() > kLongestMessageArgument;
  // Without --allow-empty: a commit that changes nothing is refused.
  std::vector<std::string> arguments{"-c",
                                     std::string(kUserNameSetting),
                                     "-c",
                                     std::string(kUserEmailSetting),
                                     "commit",
                                     "--allow-empty-message",
                                     long_message ? "-F" : "-m",
                                     long_message ? "-" : body};
  if (!files.empty()) {
    arguments.insert(arguments.end(), {"--only", "--"});
    arguments.insert(arguments.end(), files.begin(), files.end());
  }
  auto committed =
      run_private_git(worktree, arguments, long_message ? std::optional<std::string_view>(body) : std::nullopt, limit,
                      GitOptions{.set_env = {{"GIT_LITERAL_PATHSPECS", "1"}}});
  if (committed) return {};
  if (committed.error().kind == GitError::Kind::Timeout && before && commit_landed(worktree, *before, body, limit)) {
    return {};
  }
  return std::unexpected(commit_failure(committed.error()));
}

// The worktree's index as it was before a commit staged anything, put back
// when the commit fails: a file staged before the failure would otherwise go
// out, unscanned, with the next commit.
class KeptIndex {
 public:
  explicit KeptIndex(const LinkedWorktree& worktree)
      : path_(worktree.admin / "index"), bytes_(platform::read_file(path_)) {}

  void put_back() const {
    std::error_code ignored;
    if (!bytes_) {
      std::filesystem::remove(path_, ignored);
      return;
    }
    std::filesystem::path spare = path_;
    spare += ".qel-kept";
    std::filesystem::remove(spare, ignored);
    if (!platform::write_file(spare, *bytes_)) (void)platform::rename_durably(spare, path_);
  }

 private:
  std::filesystem::path path_;
  std::expected<std::string, std::error_code> bytes_;
};

// Takes the worktree lock, waiting at most `wait`.
std::expected<platform::FileLock, TrackedError> hold(const LinkedWorktree& worktree, std::chrono::milliseconds wait) {
  auto lock = lock_worktree(worktree, wait);
  if (lock) return *std::move(lock);
  if (lock.error() == std::errc::timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(wait).count();
    std::ostringstream waited;
    waited << seconds;
    return std::unexpected(TrackedError::busy("another process kept the worktree " + display_path(worktree.path) +
                                              " locked for " + waited.str() + " s"));
  }
  return std::unexpected(TrackedError::io_error(lock.error()));
}

// Stages `files` and commits them, in a worktree whose lock the caller
// holds: from the first file staged to the commit, nobody else stages,
// commits or moves the branch there. The commit holds exactly the listed
// files, and a commit that fails leaves the index as it found it.
std::expected<void, TrackedError> commit_held(const LinkedWorktree& worktree, const std::vector<std::string>& files,
                                              std::string_view message, std::chrono::nanoseconds limit) {
  if (auto refused = refused_text(message, files)) return std::unexpected(*std::move(refused));
  const auto paths = listed_paths(worktree, files);
  if (!paths) return std::unexpected(paths.error());
  if (auto left = leave_stale_rebase(worktree, files); !left) return left;
  if (auto clean = refuse_secrets(worktree, *paths, message); !clean) return clean;
  const std::string worktree_text = platform::path_to_text(worktree.path);
  const KeptIndex kept(worktree);
  auto committed = [&]() -> std::expected<void, TrackedError> {
    for (const auto& file : files) {
      if (auto staged = stage(worktree_text, file, limit); !staged) return staged;
    }
    // The stamp is taken once the files are staged: a commit that cannot
    // stage them asks git nothing more.
    return commit_staged(worktree, files, message_with_stamp(message), limit);
  }();
  if (!committed) kept.put_back();
  return committed;
}

// The sync and the housekeeping after a payload commit of the agent, here
// and now or (when the host asked for it) in the background. The commit
// stands whatever they do; neither reports anything back.
void after_payload_commit(std::string_view agent_id) {
  if (load_background_sync()) {
    request_background_sync(agent_id);
    return;
  }
  post_commit_sync(branch_name(TrackedKind::Agent, agent_id), tracked_agent_dir(agent_id));
  if (const auto seed = existing_seed()) (void)tidy_repository(*seed);
}

}  // namespace

struct HeldWorktree::State {
  std::string agent_id;
  LinkedWorktree worktree;
  platform::FileLock lock;
};

HeldWorktree::HeldWorktree(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
HeldWorktree::HeldWorktree(HeldWorktree&&) noexcept = default;
HeldWorktree& HeldWorktree::operator=(HeldWorktree&&) noexcept = default;
HeldWorktree::~HeldWorktree() = default;

const std::filesystem::path& HeldWorktree::path() const noexcept { return state_->worktree.path; }

std::expected<void, TrackedError> HeldWorktree::commit(const std::vector<std::string>& files,
                                                       std::string_view message) && {
  const std::string agent_id = state_->agent_id;
  auto committed = commit_held(state_->worktree, files, message, kPayloadLimit);
  // The hold ends before the sync, which takes the worktree again to bring
  // in the remote's commits.
  state_.reset();
  if (committed) after_payload_commit(agent_id);
  return committed;
}

std::expected<HeldWorktree, TrackedError> hold_agent_worktree(std::string_view agent_id,
                                                              std::chrono::milliseconds wait) {
  auto worktree = ensure_agent_worktree(agent_id);
  if (!worktree) return std::unexpected(worktree.error());
  auto linked = checked_worktree(*worktree);
  if (!linked) return std::unexpected(linked.error());
  auto lock = hold(*linked, wait);
  if (!lock) return std::unexpected(lock.error());
  return HeldWorktree(std::make_unique<HeldWorktree::State>(
      HeldWorktree::State{std::string(agent_id), *std::move(linked), *std::move(lock)}));
}

std::expected<void, TrackedError> commit_in_worktree(const std::filesystem::path& worktree,
                                                     const std::vector<std::string>& files, std::string_view message,
                                                     std::chrono::nanoseconds limit) {
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  // Another process's commit, or its sync bringing in the remote's
  // commits, finishes first.
  const auto lock = hold(*linked, kWorktreeLockWait);
  if (!lock) return std::unexpected(lock.error());
  return commit_held(*linked, files, message, limit);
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
  after_payload_commit(agent_id);
  return {};
}

}  // namespace qel
