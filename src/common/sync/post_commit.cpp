#include "common/sync/post_commit.hpp"

#include <cstdint>
#include <limits>

#include "common/git/git_words.hpp"
#include "common/home/sync_settings_update.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/failure_reason.hpp"
#include "common/sync/integrate.hpp"
#include "common/sync/local_changes.hpp"
#include "common/sync/outgoing_secrets.hpp"
#include "common/sync/push_protection.hpp"
#include "common/sync/race_retries.hpp"
#include "common/sync/retry_rules.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
using sync::kSyncStepLimit;

constexpr auto kAbortLimit = 5s;
// The git time one run may take: the abort, then the push, the fetch, the
// integration and the push again at their limits.
constexpr auto kRunGitTime = kAbortLimit + 4 * kSyncStepLimit;
// How long a run waits while another process syncs the same branch: that
// run's whole git time.
constexpr auto kSyncLockWait = std::chrono::duration_cast<std::chrono::milliseconds>(kRunGitTime);

constexpr std::uint32_t saturating_increment(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

std::expected<void, GitError> without_output(const std::expected<std::string, GitError>& run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

bool shows_remote_missing(const GitError& error) {
  return error.kind == GitError::Kind::NonZero && is_remote_missing(error.stderr_text);
}

void count_failure(SyncSettings& settings, const GitError& error, const std::string& now) {
  settings.consecutive_failures = saturating_increment(settings.consecutive_failures);
  settings.last_failure_ts = now;
  settings.last_failure_reason = failure_reason(error);
  settings.next_retry_after_ts = next_retry_after(now, retry_delay(settings.consecutive_failures - 1));
}

// Runs the git step `name` of a sync in the worktree, after telling
// `options.progress`; `args` talk to the remote.
std::expected<std::string, GitError> step(std::string_view name, const fs::path& worktree,
                                          std::initializer_list<std::string_view> args, const StepOptions& options) {
  if (options.progress) options.progress({name, options.limit});
  return sync::run_in_worktree(worktree, args, options.limit, std::nullopt, options.remote);
}

// Whether the local branch holds the commit `tip` of the remote's branch,
// which the repository has (it was just fetched). git answers "no" with a
// bare exit status 1, which is no failure here.
std::expected<bool, GitError> branch_holds(std::string_view branch, const fs::path& worktree, std::string_view tip) {
  const std::string local = "refs/heads/" + std::string(branch);
  const auto holds =
      sync::run_in_worktree(worktree, {"merge-base", "--is-ancestor", tip, local}, sync::kRemoteConfigLimit);
  if (holds) return true;
  if (holds.error().kind == GitError::Kind::NonZero) return false;
  return std::unexpected(holds.error());
}

// origin/<branch>: the remote's branch as this repository last saw it.
std::expected<std::string, GitError> known_tip(std::string_view branch, const fs::path& worktree) {
  return sync::run_in_worktree(worktree, {"rev-parse", "-q", "--verify", "refs/remotes/origin/" + std::string(branch)},
                               sync::kRemoteConfigLimit);
}

// Makes sure the remote has main before the first of its branches lands
// there, so that a hosting service makes main its default branch. Asked
// of the remote only while this repository has not seen origin's main: a
// push or a fetch of main records it, and pointing origin elsewhere drops
// it. A remote without main gets it pushed (that push's failure does not
// matter: a remote that takes no new branch refuses the agent's too).
// Result: the failure of the fetch that asked, when the remote could not
// answer.
std::expected<void, GitError> ensure_remote_main(const fs::path& worktree, const StepOptions& options) {
  if (known_tip("main", worktree)) return {};
  auto fetched = step("fetch", worktree, {"fetch", "origin", "main"}, options);
  if (fetched || !lacks_remote_branch(fetched.error())) return without_output(fetched);
  (void)step("push", worktree, {"push", "origin", "main"}, options);
  return {};
}

// Stores `change` of the record. The accounting never fails the sync: a
// failed save is dropped.
SyncSettings stored(const std::function<void(SyncSettings&)>& change) { return update_sync_settings(change).record; }

// Whether a run may start now.
bool may_run(const SyncSettings& settings, bool ignore_back_off) {
  return settings.state == SyncState::Enabled && (ignore_back_off || !backing_off(settings, now_stamp()));
}

// What is left of an earlier run: files it set aside, and a rebase that an
// earlier version of the library ran in the worktree itself. Whether a
// rebase was aborted, with the record as stored after counting it.
std::optional<SyncSettings> tidy_after_earlier_runs(const LinkedWorktree& worktree) {
  // Nothing of it may change while a commit stages files there.
  const auto lock = lock_worktree(worktree);
  if (!lock) return std::nullopt;
  sync::put_back_leftovers(worktree);
  return abort_stale_rebase(worktree);
}

std::expected<void, GitError> push_branch(std::string_view branch, const fs::path& worktree,
                                          const StepOptions& options) {
  if (auto held = sync::hold_back_secrets(branch, worktree, options.limit); !held) return held;
  return without_output(step("push", worktree, {"push", "origin", branch}, options));
}

// The rebase step, then (when it worked) the branch's push: main was seen
// to by the push the remote refused.
std::expected<void, GitError> integrate_and_push(std::string_view branch, const LinkedWorktree& worktree,
                                                 const StepOptions& options) {
  if (auto integrated = rebase_onto_origin(branch, worktree, options); !integrated) return integrated;
  return push_branch(branch, worktree.path, options);
}

// Pushes; when the remote's branch holds commits this one lacks, brings
// them in and pushes again: at once, then, while other machines keep
// pushing first, as often as the run's git time allows.
std::expected<void, GitError> push_bringing_in(std::string_view branch, const LinkedWorktree& worktree,
                                               StepOptions options) {
  sync::RaceRetries retries(kRunGitTime - kAbortLimit);
  auto outcome = push_to_origin(branch, worktree, options);
  for (bool first = true; !outcome && behind_remote(outcome.error()); first = false) {
    if (!first) {
      const auto limit = retries.next(kSyncStepLimit);
      if (!limit) break;
      options.limit = *limit;
    }
    outcome = integrate_and_push(branch, worktree, options);
  }
  return outcome;
}

}  // namespace

void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree) {
  // Looked at before anything else: while sync is off or backing off, a
  // run costs one read of the settings.
  if (!may_run(load_sync_settings(), /*ignore_back_off=*/false)) return;
  const auto linked = linked_worktree(worktree, seed_path());
  if (!linked) return;
  (void)sync_steps(branch, *linked, /*ignore_back_off=*/false);
}

SyncRun sync_steps(std::string_view branch, const LinkedWorktree& worktree, bool ignore_back_off,
                   const SyncProgress& progress) {
  const auto held = lock_sync(worktree, kSyncLockWait);
  // Read once the lock is had: a run this one waited for may have changed
  // the record (a back-off that now holds, a missing remote).
  SyncRun run{.record = load_sync_settings(), .busy = !held.has_value()};
  if (!held || !may_run(run.record, ignore_back_off)) return run;
  if (auto counted = tidy_after_earlier_runs(worktree)) {
    run.record = *std::move(counted);
    run.aborted_rebase = true;
  }
  auto outcome = push_bringing_in(
      branch, worktree,
      {.remote = sync::remote_options(worktree.path, run.record.remote_url.value_or("")), .progress = progress});
  run.record = record_sync_outcome(outcome);
  run.outcome = std::move(outcome);
  return run;
}

std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                 const StepOptions& options) {
  auto fetched = step("fetch", worktree.path, {"fetch", "origin", branch}, options);
  if (!fetched) {
    if (lacks_remote_branch(fetched.error())) return {};  // nothing there to bring in
    return std::unexpected(fetched.error());
  }
  const auto onto = known_tip(branch, worktree.path);
  if (!onto) return std::unexpected(onto.error());
  const auto holds = branch_holds(branch, worktree.path, *onto);
  if (!holds) return std::unexpected(holds.error());
  if (*holds) return {};
  if (options.progress) options.progress({"rebase", options.limit});
  // No commit may stage files or move the branch meanwhile.
  const auto lock = lock_worktree(worktree);
  if (!lock) return std::unexpected(GitError::io_error(lock.error()));
  const sync::Deadline deadline(std::chrono::steady_clock::now() + options.limit);
  return sync::integrate(worktree, branch, *onto, deadline);
}

std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                             const StepOptions& options) {
  if (auto main = ensure_remote_main(worktree.path, options); !main) return main;
  return push_branch(branch, worktree.path, options);
}

std::optional<SyncSettings> abort_stale_rebase(const LinkedWorktree& worktree) {
  if (!rebase_in_progress(worktree)) return std::nullopt;
  (void)sync::run_in_worktree(worktree.path, {"rebase", "--abort"}, kAbortLimit);
  // Counted whether the abort worked or not: the count is how often a run
  // found a rebase left behind.
  return record_recovered_abort();
}

SyncSettings record_sync_outcome(const std::expected<void, GitError>& outcome) {
  const std::string now = now_stamp();
  return stored([&](SyncSettings& settings) {
    if (outcome) {
      clear_failures(settings);
    } else if (shows_remote_missing(outcome.error())) {
      // Retrying cannot help until the user fixes the remote: stop syncing.
      settings.state = SyncState::Failing;
      settings.last_failure_ts = now;
      settings.last_failure_reason = std::string(kRemoteMissingReason);
    } else {
      count_failure(settings, outcome.error(), now);
    }
  });
}

SyncSettings record_recovered_abort() {
  return stored(
      [](SyncSettings& settings) { settings.recovered_aborts = saturating_increment(settings.recovered_aborts); });
}

}  // namespace qel
