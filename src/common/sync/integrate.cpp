#include "common/sync/integrate.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/git/identity.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/blobs.hpp"
#include "common/sync/line_merge.hpp"
#include "common/sync/replay_base.hpp"
#include "common/sync/worktree_git.hpp"
#include "common/sync/worktree_move.hpp"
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

// One path git could not merge: its version in each stage of the index
// (1 the common one, 2 the remote's side, 3 the replayed commit's), each as
// "<mode> <object>", empty where the stage is missing.
struct Unmerged {
  std::array<std::string, 4> stages;
  [[nodiscard]] bool regular(std::size_t stage) const {
    return stages[stage].starts_with("100644 ") || stages[stage].starts_with("100755 ");
  }
  [[nodiscard]] std::string object(std::size_t stage) const {
    return stages[stage].substr(stages[stage].find(' ') + 1);
  }
};

// The entries of `ls-files -u -z` ("<mode> <object> <stage>\t<path>") by path.
std::map<std::string, Unmerged> unmerged_paths(std::string_view listing) {
  std::map<std::string, Unmerged> paths;
  while (!listing.empty()) {
    const std::string_view entry = platform::take_line(listing, '\0');
    const std::size_t tab = entry.find('\t');
    if (tab == std::string_view::npos || tab < 2) continue;
    const char stage = entry[tab - 1];
    if (stage < '1' || stage > '3') continue;
    paths[std::string(entry.substr(tab + 1))].stages[static_cast<std::size_t>(stage - '0')] =
        std::string(entry.substr(0, tab - 2));
  }
  return paths;
}

// How a path clashed that git could not merge and that is not text both
// sides changed.
SettlementKind clash_of(const Unmerged& entry) {
  const bool base = !entry.stages[1].empty();
  const bool remote = !entry.stages[2].empty();
  const bool local = !entry.stages[3].empty();
  if (base && remote && local) return SettlementKind::Binary;
  if (base) return SettlementKind::Deleted;
  return remote && local ? SettlementKind::Added : SettlementKind::Shape;
}

// Settles the conflicts of the replayed commit at which the rebase in `dir`
// stopped. A text file both sides changed is merged line by line
// (line_merge.hpp): both sides' insertions stay, and where both changed the
// same lines the replayed commit's stand. Every other unmerged path goes as
// the replayed commit has it, or is removed when the commit lacks it. A
// file of the commit that git moved aside to "<path>~<commit>" because the
// other side has a directory at <path> takes <path> back, and the directory
// goes. Result: what was settled against the remote's side.
std::expected<std::vector<Settlement>, GitError> settle_conflicts(const fs::path& dir, const Deadline& deadline) {
  auto listing = git_in(dir, {"ls-files", "-u", "-z"}, deadline.limit(kSyncStepLimit));
  if (!listing) return std::unexpected(listing.error());
  auto replayed = git_in(dir, {"ls-tree", "-r", "-z", "REBASE_HEAD"}, deadline.limit(kSyncStepLimit));
  if (!replayed) return std::unexpected(replayed.error());
  auto head = git_in(dir, {"rev-parse", "HEAD"}, deadline.limit(kSyncStepLimit));
  if (!head) return std::unexpected(head.error());
  const std::string other_commit(platform::trim(*head));
  const std::set<std::string> in_commit = listed_paths(*replayed);
  const std::map<std::string, Unmerged> unmerged = unmerged_paths(*listing);

  std::vector<std::string> texts;
  std::vector<std::string> objects;
  for (const auto& [path, entry] : unmerged) {
    if (!entry.regular(1) || !entry.regular(2) || !entry.regular(3)) continue;
    texts.push_back(path);
    for (const std::size_t stage : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
      objects.push_back(entry.object(stage));
  }
  auto blobs = read_blobs(dir, objects, deadline.limit(kSyncStepLimit));
  if (!blobs) return std::unexpected(blobs.error());

  std::map<std::string, Settlement> settled;
  const auto settle = [&](const std::string& path, SettlementKind kind) {
    settled.try_emplace(path, Settlement{path, kind, SettledSide::Local, other_commit});
  };
  std::set<std::string> merged;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const auto lines = merge_lines((*blobs)[3 * n], (*blobs)[3 * n + 1], (*blobs)[3 * n + 2], MergeSide::Second);
    if (!lines) continue;
    if (const std::error_code error = platform::write_file(dir / platform::path_from_text(texts[n]), lines->text)) {
      return std::unexpected(GitError::io_error(error));
    }
    merged.insert(texts[n]);
    if (lines->one_side_won) settle(texts[n], SettlementKind::Lines);
  }
  std::set<std::string> keep;
  std::set<std::string> drop;
  for (const auto& [path, entry] : unmerged) {
    if (merged.contains(path)) continue;
    if (in_commit.contains(path)) {
      keep.insert(path);
      settle(path, clash_of(entry));
      continue;
    }
    drop.insert(path);
    const std::size_t tilde = path.rfind('~');
    const std::string pushed_aside = tilde == std::string::npos ? std::string() : path.substr(0, tilde);
    if (!pushed_aside.empty() && in_commit.contains(pushed_aside)) {
      drop.insert(pushed_aside);
      keep.insert(pushed_aside);
      settle(pushed_aside, SettlementKind::Shape);
    } else {
      settle(path, clash_of(entry));
    }
  }
  if (!merged.empty()) {
    const auto added = git_in(dir, {"add", "--pathspec-from-file=-", "--pathspec-file-nul"},
                              deadline.limit(kSyncStepLimit), pathspecs(merged));
    if (!added) return std::unexpected(added.error());
  }
  if (!drop.empty()) {
    const auto removed =
        git_in(dir, {"rm", "-r", "-q", "-f", "--ignore-unmatch", "--pathspec-from-file=-", "--pathspec-file-nul"},
               deadline.limit(kSyncStepLimit), pathspecs(drop));
    if (!removed) return std::unexpected(removed.error());
  }
  if (!keep.empty()) {
    const auto kept = git_in(dir, {"checkout", "REBASE_HEAD", "--pathspec-from-file=-", "--pathspec-file-nul"},
                             deadline.limit(kSyncStepLimit), pathspecs(keep));
    if (!kept) return std::unexpected(kept.error());
  }
  std::vector<Settlement> settlements;
  settlements.reserve(settled.size());
  for (auto& [path, settlement] : settled) settlements.push_back(std::move(settlement));
  return settlements;
}

// What a replay made: the commit it ends at, and what its conflicts
// settled.
struct Replayed {
  std::string commit;
  std::vector<Settlement> settlements;
};

// Replays the commits of `tip` after `upstream` that `onto` lacks onto
// `onto`, away from the agent's worktree.
std::expected<Replayed, GitError> replay(const LinkedWorktree& agent, std::string_view tip, std::string_view onto,
                                         std::string_view upstream, const Deadline& deadline) {
  auto made = ReplayWorktree::make(seed_path(), agent, tip, deadline);
  if (!made) return std::unexpected(made.error());
  const ReplayWorktree& replay = *made;
  Replayed replayed;
  // The library's identity on the replayed commits, as on every commit it
  // makes; a user's rebase settings that would move other branches or
  // change the method stay out.
  auto rebased = git_in(replay.path(),
                        {"-c", kUserNameSetting, "-c", kUserEmailSetting, "-c", "rebase.updateRefs=false", "rebase",
                         "--merge", "--no-keep-empty", "--onto", onto, upstream},
                        deadline.limit(kSyncStepLimit));
  // Each round settles one replayed commit and goes on to the next; the
  // deadline ends a rebase that cannot move on.
  while (!rebased && rebased.error().kind == GitError::Kind::NonZero && replay.stopped()) {
    auto settled = settle_conflicts(replay.path(), deadline);
    if (!settled) return std::unexpected(settled.error());
    std::ranges::move(*settled, std::back_inserter(replayed.settlements));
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
  auto commit = git_in(replay.path(), {"rev-parse", "HEAD"}, deadline.limit(kSyncStepLimit));
  if (!commit) return std::unexpected(commit.error());
  replayed.commit = platform::trim(*commit);
  return replayed;
}
}  // namespace

std::expected<std::vector<Settlement>, GitError> integrate(const LinkedWorktree& worktree, std::string_view branch,
                                                           std::string_view onto, const Deadline& deadline) {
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
  Replayed replayed{.commit = std::string(onto), .settlements = {}};
  // git answers "no" with a bare exit status 1.
  const auto fast_forward =
      git_in(worktree.path, {"merge-base", "--is-ancestor", tip, onto}, deadline.limit(kSyncStepLimit));
  if (!fast_forward && fast_forward.error().kind != GitError::Kind::NonZero) {
    return std::unexpected(fast_forward.error());
  }
  if (!fast_forward) {
    // Commits the remote's owner removed since this machine saw them stay out.
    const std::string upstream = replay_upstream(worktree.path, branch, tip, onto, deadline.limit(kSyncStepLimit));
    auto done = replay(worktree, tip, onto, upstream, deadline);
    if (!done) return std::unexpected(done.error());
    replayed = *std::move(done);
  }
  auto moved = move_worktree(worktree, tip, replayed.commit, deadline);
  if (!moved) return std::unexpected(moved.error());
  std::ranges::move(*moved, std::back_inserter(replayed.settlements));
  return std::move(replayed.settlements);
}

}  // namespace qel::sync
