#include "qel/tracked.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/git/git_words.hpp"
#include "common/git/private_repo.hpp"
#include "common/git/worktree_files.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/diagnostics.hpp"
#include "common/platform/file.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "common/sync/remote_start.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/checked_worktree.hpp"
#include "common/tracked/git_failure.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/seed_commit.hpp"
#include "common/tracked/stale_lock.hpp"
#include "common/tracked/worktrees.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kQueryLimit = 500ms;
constexpr auto kAddLimit = 2000ms;

// The failure of a `worktree add` that is not worth a second attempt.
TrackedError add_failure(const GitError& error, std::string_view timeout_text) {
  switch (error.kind) {
    case GitError::Kind::Timeout: return TrackedError::worktree_failed(std::string(timeout_text));
    case GitError::Kind::NonZero: return TrackedError::worktree_failed(error.stderr_text);
    case GitError::Kind::SpawnFailed:
    case GitError::Kind::Io: break;
  }
  return tracked_error_from(error);
}

// Whether `worktree add` finished its work: git removes the "locked" file
// it puts in the administrative directory once the worktree is complete,
// and the worktree's HEAD then names its branch.
bool worktree_complete(const std::expected<LinkedWorktree, WorktreeLinkError>& linked, const std::string& branch) {
  if (!linked || platform::entry_exists(linked->admin / "locked")) return false;
  const auto head =
      run_private_git(platform::path_to_text(linked->path), {"symbolic-ref", "-q", "HEAD"}, std::nullopt, kQueryLimit);
  return head && *head == "refs/heads/" + branch;
}

// Removes what a `worktree add` that was stopped half-way made, so that the
// next call creates the worktree afresh instead of taking a half-made one
// (with no files checked out, or HEAD on no branch) for a worktree. Nothing
// of the agent's is in it: the add never succeeded. Its administrative
// directory goes too once the link is made; never a directory elsewhere.
void remove_half_made(const fs::path& worktree, const std::expected<LinkedWorktree, WorktreeLinkError>& linked) {
  std::error_code ignored;
  if (linked) fs::remove_all(linked->admin, ignored);
  fs::remove_all(worktree, ignored);
}

// The outcome of one `worktree add` of `worktree` on `branch`. A run that
// ran out of time may still have made the worktree completely (on a busy
// machine git can finish and exit late): that worktree is used. Otherwise
// what it made is removed.
std::expected<std::string, GitError> settled_add(std::expected<std::string, GitError> run, const fs::path& seed,
                                                 const fs::path& worktree, const std::string& branch) {
  if (run || run.error().kind != GitError::Kind::Timeout) return run;
  const auto linked = linked_worktree(worktree, seed);
  if (worktree_complete(linked, branch)) return std::string();
  remove_half_made(worktree, linked);
  return run;
}

// Creates `worktree` (at `location`, relative to the seed) on a new branch
// from `start` or, when git says the worktree or branch is already there,
// on the existing branch. The caller holds the records lock.
std::expected<void, TrackedError> add_worktree(const fs::path& seed, const fs::path& worktree,
                                               const std::string& location, const std::string& branch,
                                               const std::string& start) {
  const std::string seed_text = platform::path_to_text(seed);
  // A branch made from the remote's copy is not set to track it: the sync
  // names origin/<branch> itself, and the seed's configuration stays as it is.
  auto created = settled_add(
      start == kMainBranch
          ? run_private_git(seed_text, {"worktree", "add", location, "-b", branch, start}, std::nullopt, kAddLimit)
          : run_private_git(seed_text, {"worktree", "add", location, "--no-track", "-b", branch, start}, std::nullopt,
                            kAddLimit),
      seed, worktree, branch);
  if (created) return {};
  const GitError& error = created.error();
  if (error.kind != GitError::Kind::NonZero || !says_already_there(error.stderr_text)) {
    return std::unexpected(add_failure(error, "worktree add timed out"));
  }
  // The branch outlived its worktree directory: forget the stale record and
  // check the branch out again.
  prune_locked_worktree_records(seed);
  auto restored =
      settled_add(run_private_git(seed_text, {"worktree", "add", location, branch}, std::nullopt, kAddLimit), seed,
                  worktree, branch);
  if (restored) return {};
  return std::unexpected(add_failure(restored.error(), "worktree add (fallback) timed out"));
}

// Whether the `.git` file of `worktree` names an administrative directory
// of the tracked repository's own worktrees/ that is gone (deleted by hand,
// or by a prune that took the worktree for deleted): the link leads to the
// library's own records, which can be made again.
bool admin_missing(const fs::path& worktree, const fs::path& seed) {
  const auto linked = linked_worktree(worktree, seed);
  return !linked && linked.error().fault == WorktreeLinkError::Fault::AdminMissing;
}

// The failure of one step of relinking `worktree`.
TrackedError relink_failure(const fs::path& worktree, std::string_view step, const GitError& error) {
  return TrackedError::worktree_failed("could not make the administrative directory of " + display_path(worktree) +
                                       " again (" + std::string(step) + "): " + to_string(error));
}

// Gives `worktree` a new administrative directory on `branch` through
// `stand_in`, a path in an empty scratch directory (see relink).
std::expected<void, TrackedError> relink_through(const fs::path& seed, const fs::path& worktree,
                                                 const fs::path& stand_in, const std::string& branch) {
  const std::string seed_text = platform::path_to_text(seed);
  auto added =
      run_private_git(seed_text, {"worktree", "add", "--no-checkout", platform::path_to_text(stand_in), branch},
                      std::nullopt, kAddLimit);
  if (!added) return std::unexpected(relink_failure(worktree, "worktree add", added.error()));
  std::error_code error;
  fs::rename(stand_in / ".git", worktree / ".git", error);
  if (error) return std::unexpected(TrackedError::io_error(error));
  auto repaired =
      run_private_git(seed_text, {"worktree", "repair", platform::path_to_text(worktree)}, std::nullopt, kAddLimit);
  if (!repaired) return std::unexpected(relink_failure(worktree, "worktree repair", repaired.error()));
  auto indexed = run_private_git(platform::path_to_text(worktree), {"reset", "-q"}, std::nullopt, kAddLimit);
  if (!indexed) return std::unexpected(relink_failure(worktree, "reset", indexed.error()));
  return {};
}

// Makes the administrative directory of `worktree`, whose .git file names
// one that is gone, again from `branch`, leaving every file of the worktree
// as it is: git adds a worktree on the branch, without its files, in a
// scratch directory beside it; that worktree's .git file takes the place of
// the worktree's own; `worktree repair` points the new record at the
// worktree; and the index is read from the branch, so that the files that
// differ from it show as changes. The caller holds the records lock.
std::expected<void, TrackedError> relink(const fs::path& seed, const fs::path& worktree, const std::string& branch) {
  const fs::path scratch = worktree.parent_path() / platform::path_from_text(".relink." + platform::unique_tag());
  if (const std::error_code error = platform::create_new_directory(scratch)) {
    return std::unexpected(TrackedError::io_error(error));
  }
  auto relinked = relink_through(seed, worktree, scratch / worktree.filename(), branch);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (relinked) {
    diagnostics::notice("tracked: made the administrative directory of " + display_path(worktree) +
                        " again from branch " + branch + "; its files are kept as they were");
  }
  return relinked;
}

// An existing worktree, once it is known to be the tracked repository's
// own, with a stale index lock cleared.
std::expected<fs::path, TrackedError> reused(fs::path worktree) {
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  remove_stale_lock(linked->admin / "index.lock");
  return worktree;
}

// Why a worktree could not be made when the records lock was not had.
TrackedError records_lock_failure(const std::error_code& error) {
  if (error == std::errc::timed_out) {
    return TrackedError::worktree_failed(
        "busy: another process kept the tracked repository's worktree records locked for " +
        std::to_string(kWorktreeRecordsLockWait.count()) + " s");
  }
  return TrackedError::io_error(error);
}

}  // namespace

bool is_valid_id(std::string_view id) noexcept {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string display_path(const fs::path& path) {
  std::string text = platform::path_to_text(path);
  std::ranges::replace(text, '\\', '/');
  if (text.starts_with("//?/")) text.erase(0, 4);
  return text;
}

std::expected<fs::path, TrackedError> worktree_in(const fs::path& seed, TrackedKind kind, std::string_view id,
                                                  const std::string& start) {
  fs::path worktree = worktree_path(kind, id);
  const std::string branch = branch_name(kind, id);
  // A lock a killed git left on the branch would stop every commit there,
  // and checking out a branch that outlived its worktree too.
  remove_stale_branch_locks(seed, branch);
  if (platform::entry_exists(worktree / ".git") && !admin_missing(worktree, seed)) return reused(std::move(worktree));
  // No prune may run while git writes the new worktree's record.
  const auto records = lock_worktree_records(seed);
  if (!records) return std::unexpected(records_lock_failure(records.error()));
  // Another process may have made this very worktree, or its record, while
  // we waited.
  if (platform::entry_exists(worktree / ".git")) {
    if (admin_missing(worktree, seed)) {
      if (auto relinked = relink(seed, worktree, branch); !relinked) return std::unexpected(relinked.error());
    }
    return reused(std::move(worktree));
  }
  const std::string location = "../" + std::string(kind_directory(kind)) + "/" + std::string(id);
  if (auto added = add_worktree(seed, worktree, location, branch, start); !added) {
    return std::unexpected(added.error());
  }
  return worktree;
}

std::expected<fs::path, TrackedError> agent_worktree_in(const fs::path& seed, std::string_view id) {
  // origin is wired in the bare repository, whose configuration every
  // worktree shares, so that a new worktree can start from the remote.
  const SyncSettings settings = load_sync_settings();
  wire_seed_origin(seed, settings);
  std::string start(kMainBranch);
  if (!platform::entry_exists(worktree_path(TrackedKind::Agent, id) / ".git")) {
    start = remote_start_point(seed, branch_name(TrackedKind::Agent, id), settings).value_or(start);
  }
  return worktree_in(seed, TrackedKind::Agent, id, start);
}

std::expected<fs::path, TrackedError> ensure_worktree(TrackedKind kind, std::string_view id) {
  // Checked before anything else: the id becomes a path and a branch name.
  if (!is_valid_id(id)) return std::unexpected(TrackedError::invalid_id(std::string(id)));
  // The bootstrap has pruned the records of worktrees whose directory is
  // gone; nothing since can have made another such record.
  auto seed = bootstrap_tracked_repo();
  if (!seed) return std::unexpected(seed.error());
  return worktree_in(*seed, kind, id, std::string(kMainBranch));
}

std::expected<fs::path, TrackedError> ensure_agent_worktree(std::string_view id) {
  if (!is_valid_id(id)) return std::unexpected(TrackedError::invalid_id(std::string(id)));
  auto seed = bootstrap_tracked_repo();
  if (!seed) return std::unexpected(seed.error());
  return agent_worktree_in(*seed, id);
}

}  // namespace qel
