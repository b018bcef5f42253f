#include "common/sync/integrate.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/git/identity.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/local_changes.hpp"
#include "common/sync/replay_base.hpp"
#include "qel/home.hpp"

namespace qel::sync {

namespace fs = std::filesystem;
namespace {

// Where the branch's commits are replayed: one directory per agent
// worktree, inside the bare repository, made and removed by each replay.
constexpr std::string_view kReplayDirectory = "qel-replay";

// `git -C <dir> args...` as every sync command runs, with `input` on
// standard input. Pathspecs read from standard input are literal paths,
// and a git that would ask for a commit message (continuing a rebase)
// takes the one it has.
std::expected<std::string, GitError> git_in(const fs::path& dir, std::initializer_list<std::string_view> args,
                                            std::chrono::nanoseconds limit,
                                            std::optional<std::string_view> input = std::nullopt) {
  return run_private_git(
      platform::path_to_text(dir), args, input, limit,
      GitOptions{.never_prompt = true, .set_env = {{"GIT_LITERAL_PATHSPECS", "1"}, {"GIT_EDITOR", "true"}}});
}

std::expected<void, GitError> succeeded(const std::expected<std::string, GitError>& run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

// `paths`, each ending with a NUL: standard input for
// `--pathspec-from-file=- --pathspec-file-nul`.
std::string pathspecs(const std::set<std::string>& paths) {
  std::string listing;
  for (const std::string& path : paths) {
    listing += path;
    listing += '\0';
  }
  return listing;
}

// The paths of a `-z` listing whose entries end in a tab and the path
// (`ls-files -u`, `ls-tree`).
std::set<std::string> listed_paths(std::string_view listing) {
  std::set<std::string> paths;
  while (!listing.empty()) {
    const std::string_view entry = platform::take_line(listing, '\0');
    if (const std::size_t tab = entry.find('\t'); tab != std::string_view::npos) paths.emplace(entry.substr(tab + 1));
  }
  return paths;
}

// A worktree of the tracked repository, detached at a commit, in which the
// branch's commits are replayed; removed when released.
class ReplayWorktree {
 public:
  // Makes the worktree for the agent worktree `agent` at `commit`, after
  // removing one that an earlier run left.
  static std::expected<ReplayWorktree, GitError> make(const fs::path& seed, const LinkedWorktree& agent,
                                                      std::string_view commit, const Deadline& deadline) {
    ReplayWorktree replay(seed, seed / kReplayDirectory / agent.admin.filename());
    const auto records = lock_worktree_records(seed);
    if (!records) return std::unexpected(GitError::io_error(records.error()));
    replay.remove_locked();
    std::error_code error;
    fs::create_directories(replay.path_.parent_path(), error);
    const std::string place = platform::path_to_text(replay.path_);
    auto added = git_in(seed, {"worktree", "add", "--detach", place, commit}, deadline.limit(kSyncStepLimit));
    if (!added) return std::unexpected(added.error());
    replay.linked_ = linked_worktree(replay.path_, seed);
    if (!replay.linked_) return std::unexpected(GitError::non_zero("git made no worktree at " + place + "\n"));
    return replay;
  }

  ReplayWorktree(ReplayWorktree&& other) noexcept
      : seed_(std::move(other.seed_)), path_(std::move(other.path_)), linked_(std::move(other.linked_)) {
    other.path_.clear();
  }
  ReplayWorktree& operator=(ReplayWorktree&&) = delete;
  ReplayWorktree(const ReplayWorktree&) = delete;
  ReplayWorktree& operator=(const ReplayWorktree&) = delete;
  ~ReplayWorktree() {
    if (path_.empty()) return;
    if (const auto records = lock_worktree_records(seed_)) remove_locked();
  }

  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  [[nodiscard]] bool stopped() const { return linked_ && rebase_in_progress(*linked_); }

 private:
  ReplayWorktree(fs::path seed, fs::path path) : seed_(std::move(seed)), path_(std::move(path)) {}

  // Removes the worktree and git's record of it; the caller holds the
  // records lock. What git cannot remove goes by hand, and the record with
  // the next prune.
  void remove_locked() const {
    if (!platform::entry_exists(path_)) return;
    const std::string place = platform::path_to_text(path_);
    if (git_in(seed_, {"worktree", "remove", "--force", "--force", place}, kRemoteConfigLimit)) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    prune_locked_worktree_records(seed_);
  }

  fs::path seed_;
  fs::path path_;
  std::expected<LinkedWorktree, WorktreeLinkError> linked_ = std::unexpected(WorktreeLinkError{});
};

// Settles the conflicts of the replayed commit at which the rebase in
// `dir` stopped, with the replayed commit's side: each unmerged path as
// that commit has it, or gone when the commit lacks it. A file of the
// commit that git moved aside to "<path>~<commit>" because the other side
// has a directory at <path> takes <path> back, and the directory goes.
std::expected<void, GitError> settle_conflicts(const fs::path& dir, const Deadline& deadline) {
  auto unmerged = git_in(dir, {"ls-files", "-u", "-z"}, deadline.limit(kSyncStepLimit));
  if (!unmerged) return std::unexpected(unmerged.error());
  auto replayed = git_in(dir, {"ls-tree", "-r", "-z", "REBASE_HEAD"}, deadline.limit(kSyncStepLimit));
  if (!replayed) return std::unexpected(replayed.error());
  const std::set<std::string> in_commit = listed_paths(*replayed);
  std::set<std::string> keep;
  std::set<std::string> drop;
  for (const std::string& path : listed_paths(*unmerged)) {
    if (in_commit.contains(path)) {
      keep.insert(path);
      continue;
    }
    drop.insert(path);
    const std::size_t tilde = path.rfind('~');
    if (tilde == std::string::npos) continue;
    const std::string pushed_aside = path.substr(0, tilde);
    if (in_commit.contains(pushed_aside)) {
      drop.insert(pushed_aside);
      keep.insert(pushed_aside);
    }
  }
  if (!drop.empty()) {
    const auto removed =
        git_in(dir, {"rm", "-r", "-q", "-f", "--ignore-unmatch", "--pathspec-from-file=-", "--pathspec-file-nul"},
               deadline.limit(kSyncStepLimit), pathspecs(drop));
    if (!removed) return std::unexpected(removed.error());
  }
  if (keep.empty()) return {};
  return succeeded(git_in(dir, {"checkout", "REBASE_HEAD", "--pathspec-from-file=-", "--pathspec-file-nul"},
                          deadline.limit(kSyncStepLimit), pathspecs(keep)));
}

// Replays the commits of `tip` after `upstream` that `onto` lacks onto
// `onto`, away from the agent's worktree. Result: the commit the replay
// ends at.
std::expected<std::string, GitError> replay(const LinkedWorktree& agent, std::string_view tip, std::string_view onto,
                                            std::string_view upstream, const Deadline& deadline) {
  auto made = ReplayWorktree::make(seed_path(), agent, tip, deadline);
  if (!made) return std::unexpected(made.error());
  const ReplayWorktree& replay = *made;
  // The library's identity on the replayed commits, as on every commit it
  // makes; a user's rebase settings that would move other branches or
  // change the method stay out.
  auto rebased = git_in(replay.path(),
                        {"-c", kUserNameSetting, "-c", kUserEmailSetting, "-c", "rebase.updateRefs=false", "rebase",
                         "--merge", "-X", "theirs", "--no-keep-empty", "--onto", onto, upstream},
                        deadline.limit(kSyncStepLimit));
  // Each round settles one replayed commit and goes on to the next; the
  // deadline ends a rebase that cannot move on.
  while (!rebased && rebased.error().kind == GitError::Kind::NonZero && replay.stopped()) {
    if (auto settled = settle_conflicts(replay.path(), deadline); !settled) return std::unexpected(settled.error());
    rebased = git_in(replay.path(), {"-c", kUserNameSetting, "-c", kUserEmailSetting, "rebase", "--continue"},
                     deadline.limit(kSyncStepLimit));
    // A commit that the settling left with nothing of its own is dropped.
    if (!rebased && replay.stopped()) {
      const auto unmerged = git_in(replay.path(), {"ls-files", "-u", "-z"}, deadline.limit(kSyncStepLimit));
      if (unmerged && unmerged->empty()) {
        rebased = git_in(replay.path(), {"-c", kUserNameSetting, "-c", kUserEmailSetting, "rebase", "--skip"},
                         deadline.limit(kSyncStepLimit));
      }
    }
  }
  if (!rebased) return std::unexpected(rebased.error());
  return git_in(replay.path(), {"rev-parse", "HEAD"}, deadline.limit(kSyncStepLimit));
}

// Moves the agent's worktree and its branch from commit `from` to `to`,
// keeping uncommitted changes (local_changes.hpp).
std::expected<void, GitError> move_worktree(const LinkedWorktree& worktree, std::string_view from, std::string_view to,
                                            const Deadline& deadline) {
  auto in_the_way = changes_in_the_way(worktree, from, to, deadline.limit(kSyncStepLimit));
  if (!in_the_way) return std::unexpected(in_the_way.error());
  // A staged change of such a path goes back out of the index (its file
  // keeps the content): `reset --keep` refuses any change it would lose.
  std::set<std::string> staged;
  for (const LocalChange& change : *in_the_way) {
    if (change.staged) staged.insert(change.path);
  }
  if (!staged.empty()) {
    const auto unstaged = git_in(worktree.path, {"reset", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                 deadline.limit(kSyncStepLimit), pathspecs(staged));
    if (!unstaged) return std::unexpected(unstaged.error());
  }
  auto aside = SetAside::move_out(worktree, *std::move(in_the_way));
  if (!aside) return std::unexpected(GitError::io_error(aside.error()));
  const auto moved = git_in(worktree.path, {"reset", "-q", "--keep", to}, deadline.limit(kSyncStepLimit));
  aside->put_back();
  return succeeded(moved);
}

}  // namespace

std::expected<void, GitError> integrate(const LinkedWorktree& worktree, std::string_view branch, std::string_view onto,
                                        const Deadline& deadline) {
  // The branch's commit, and that HEAD is on the branch: moving a detached
  // HEAD would leave the branch behind.
  auto head =
      git_in(worktree.path, {"rev-parse", "HEAD", "--symbolic-full-name", "HEAD"}, deadline.limit(kSyncStepLimit));
  if (!head) return std::unexpected(head.error());
  std::string_view lines = *head;
  const std::string tip(platform::take_line(lines));
  if (platform::take_line(lines) != "refs/heads/" + std::string(branch)) {
    return std::unexpected(GitError::non_zero("HEAD of " + platform::path_to_text(worktree.path) +
                                              " is not on the branch " + std::string(branch) + "\n"));
  }
  std::string target(onto);
  // git answers "no" with a bare exit status 1.
  const auto fast_forward =
      git_in(worktree.path, {"merge-base", "--is-ancestor", tip, onto}, deadline.limit(kSyncStepLimit));
  if (!fast_forward && fast_forward.error().kind != GitError::Kind::NonZero) {
    return std::unexpected(fast_forward.error());
  }
  if (!fast_forward) {
    // Commits the remote's owner removed since this machine saw them stay out.
    const std::string upstream = replay_upstream(worktree.path, branch, tip, onto, deadline.limit(kSyncStepLimit));
    auto replayed = replay(worktree, tip, onto, upstream, deadline);
    if (!replayed) return std::unexpected(replayed.error());
    target = *std::move(replayed);
  }
  return move_worktree(worktree, tip, target, deadline);
}

}  // namespace qel::sync
