#include "common/sync/post_commit.hpp"

#include <cstdint>
#include <limits>

#include "common/git/git_words.hpp"
#include "common/home/sync_settings_update.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/failure_reason.hpp"
#include "common/sync/integrate.hpp"
#include "common/sync/local_changes.hpp"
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
// The git time one run may take: the abort, then the look at the remote,
// the fetch, the integration and the push at their limits.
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

// The commit of `ref` in `listing` (ls-remote's lines: a commit, a tab, a
// ref), if the listing holds it.
std::optional<std::string> tip_of(std::string_view listing, std::string_view ref) {
  while (!listing.empty()) {
    const std::string_view line = platform::take_line(listing);
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos && line.substr(tab + 1) == ref) {
      return std::string(line.substr(0, tab));
    }
  }
  return std::nullopt;
}

// Where the remote's branch and main are. Asking costs the same however
// many branches the repository holds.
std::expected<RemoteTips, GitError> look_at_remote(std::string_view branch, const fs::path& worktree,
                                                   const StepOptions& options) {
  const std::string ref = "refs/heads/" + std::string(branch);
  auto listed = step("ls-remote", worktree, {"ls-remote", "origin", ref, "refs/heads/main"}, options);
  if (!listed) return std::unexpected(listed.error());
  return RemoteTips{.branch = tip_of(*listed, ref), .has_main = tip_of(*listed, "refs/heads/main").has_value()};
}

// Whether the local branch holds the commit `tip` of the remote's branch.
// git answers "no" with a bare exit status 1, and also fails for a commit
// the repository does not have: neither is a failure here.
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

// Brings the remote's branch, at `tip` or later, into the repository.
// Result: the remote's commit to integrate: `tip`, or what the fetch found
// when the branch moved on meanwhile (integrating less would only make the
// push fail as "non-fast-forward"). `git fetch` checks what it brings, and
// first what it already has, against every branch and every worktree's
// HEAD: in a home with a thousand agents that costs more than the rest of
// the sync. So it runs only when origin/<branch> is not at `tip` already.
std::expected<std::string, GitError> fetch_unless_known(std::string_view branch, const fs::path& worktree,
                                                        const std::string& tip, const StepOptions& options) {
  if (const auto known = known_tip(branch, worktree); known && *known == tip) return tip;
  auto fetched = step("fetch", worktree, {"fetch", "origin", branch}, options);
  if (!fetched) return std::unexpected(fetched.error());
  return known_tip(branch, worktree);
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

// One try: the rebase step, then (when it worked) the push.
std::expected<void, GitError> try_once(std::string_view branch, const LinkedWorktree& worktree,
                                       const StepOptions& options) {
  const auto remote = rebase_onto_origin(branch, worktree, options);
  if (!remote) return std::unexpected(remote.error());
  return push_to_origin(branch, worktree, *remote, options);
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
  StepOptions options{.remote = sync::remote_options(worktree.path, run.record.remote_url.value_or("")),
                      .progress = progress};
  sync::RaceRetries retries(kRunGitTime - kAbortLimit);
  auto outcome = try_once(branch, worktree, options);
  while (!outcome && lost_race(outcome.error())) {
    const auto limit = retries.next(kSyncStepLimit);
    if (!limit) break;
    options.limit = *limit;
    outcome = try_once(branch, worktree, options);
  }
  run.record = record_sync_outcome(outcome);
  run.outcome = std::move(outcome);
  return run;
}

std::expected<RemoteTips, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                       const StepOptions& options) {
  auto remote = look_at_remote(branch, worktree.path, options);
  if (!remote || !remote->branch) return remote;
  const std::string& tip = *remote->branch;
  // The remote brought nothing: nothing is fetched, and the worktree stays
  // as it is.
  const auto holds = branch_holds(branch, worktree.path, tip);
  if (!holds) return std::unexpected(holds.error());
  if (*holds) return remote;
  const auto onto = fetch_unless_known(branch, worktree.path, tip, options);
  if (!onto) return std::unexpected(onto.error());
  if (options.progress) options.progress({"rebase", options.limit});
  // No commit may stage files or move the branch meanwhile.
  const auto lock = lock_worktree(worktree);
  if (!lock) return std::unexpected(GitError::io_error(lock.error()));
  const sync::Deadline deadline(std::chrono::steady_clock::now() + options.limit);
  if (auto integrated = sync::integrate(worktree, branch, *onto, deadline); !integrated) {
    return std::unexpected(integrated.error());
  }
  return remote;
}

std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                             const RemoteTips& remote, const StepOptions& options) {
  if (!remote.has_main) {
    (void)sync::run_in_worktree(worktree.path, {"push", "origin", "main"}, options.limit, std::nullopt, options.remote);
  }
  return without_output(step("push", worktree.path, {"push", "origin", branch}, options));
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
