#include "common/sync/post_commit.hpp"

#include <algorithm>
#include <iterator>

#include "common/git/git_words.hpp"
#include "common/git/repo_files.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/diagnostics.hpp"
#include "common/sync/integrate.hpp"
#include "common/sync/leftovers.hpp"
#include "common/sync/outgoing_secrets.hpp"
#include "common/sync/race_retries.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/settlement_record.hpp"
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

std::expected<void, GitError> without_output(const std::expected<std::string, GitError>& run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

// The tracked repository the worktree belongs to: its administrative
// directory is <seed>/worktrees/<name>.
fs::path seed_of(const LinkedWorktree& worktree) { return worktree.admin.parent_path().parent_path(); }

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

// Whether this repository has seen origin's main: its files say so without
// a git run, unless they leave a doubt.
bool seen_origin_main(const LinkedWorktree& worktree) {
  const fs::path seed = worktree.admin.parent_path().parent_path();
  if (const auto read = files::ref_commit(seed, "refs/remotes/origin/main")) return read->has_value();
  return known_tip("main", worktree.path).has_value();
}

// Makes sure the remote has main before the first of its branches lands
// there, so that a hosting service makes main its default branch. Asked
// of the remote only while this repository has not seen origin's main: a
// push or a fetch of main records it, and pointing origin elsewhere drops
// it. A remote without main gets it pushed (that push's refusal does not
// matter: a remote that takes no new branch refuses the agent's too).
// Result: the failure of the fetch that asked, or of that push, when the
// remote could not answer.
std::expected<void, GitError> ensure_remote_main(const LinkedWorktree& worktree, const StepOptions& options) {
  if (seen_origin_main(worktree)) return {};
  auto fetched = step("fetch", worktree.path, {"fetch", "origin", "main"}, options);
  if (fetched || !lacks_remote_branch(fetched.error())) return without_output(fetched);
  auto pushed = step("push", worktree.path, {"push", "origin", "main"}, options);
  // A remote that did not answer in time, or could not be reached, would
  // not take the branch either: the run ends here, within one limit.
  if (!pushed && fails_every_agent(pushed.error())) return without_output(pushed);
  return {};
}

// What is left of an earlier run: files it set aside, and a rebase that an
// earlier version of the library ran in the worktree itself. Whether a
// rebase was aborted, with the home's record as stored after counting it.
std::optional<SyncSettings> tidy_after_earlier_runs(const LinkedWorktree& worktree) {
  // Mostly there is nothing: then no commit's hold of the worktree is
  // waited for.
  if (!sync::has_leftovers(worktree) && !rebase_in_progress(worktree)) return std::nullopt;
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

// Records what a run settled for the branch and tells the host of each.
void tell_settlements(std::string_view branch, const std::vector<Settlement>& settled) {
  for (const Settlement& settlement : settled) {
    diagnostics::notice("tracked: " + std::string(branch) + ": sync settled " + describe_settlement(settlement));
  }
  sync::record_settlements(branch, settled);
}

}  // namespace

void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree) {
  const auto linked = linked_worktree(worktree, seed_path());
  if (!linked) return;
  // Looked at before the lock: while sync is off or backing off, a run
  // costs the reads of the record and nothing else.
  const SyncRecord record = load_sync_record(seed_of(*linked), branch);
  if (sync_hold(record, now_stamp(), BackOff::Honour) != SyncHold::None) return;
  (void)sync_steps(branch, *linked, BackOff::Honour, {}, record);
}

SyncRun sync_steps(std::string_view branch, const LinkedWorktree& worktree, BackOff back_off,
                   const SyncProgress& progress, const std::optional<SyncRecord>& as_read) {
  auto held = lock_sync(worktree, std::chrono::milliseconds(0));
  const bool waited = !held;
  if (waited) held = lock_sync(worktree, kSyncLockWait);
  const fs::path seed = seed_of(worktree);
  // Read again when this run waited for another's, which may have changed
  // the record (a back-off that now holds, a missing remote).
  SyncRun run{.record = as_read && !waited ? *as_read : load_sync_record(seed, branch), .busy = !held.has_value()};
  if (!held) return run;
  run.hold = sync_hold(run.record, now_stamp(), back_off);
  if (run.hold != SyncHold::None) return run;
  if (auto counted = tidy_after_earlier_runs(worktree)) {
    run.record.home = *std::move(counted);
    run.aborted_rebase = true;
  }
  auto outcome =
      push_bringing_in(branch, worktree,
                       {.remote = sync::remote_options(worktree.path, run.record.home.remote_url.value_or("")),
                        .progress = progress,
                        .settled = [&run](std::vector<Settlement> settled) {
                          std::ranges::move(settled, std::back_inserter(run.settlements));
                        }});
  tell_settlements(branch, run.settlements);
  run.record = record_outcome(seed, branch, run.record, outcome);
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
  auto settled = sync::integrate(worktree, branch, *onto, deadline);
  if (!settled) return std::unexpected(settled.error());
  if (options.settled && !settled->empty()) options.settled(*std::move(settled));
  return {};
}

std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                             const StepOptions& options) {
  if (auto main = ensure_remote_main(worktree, options); !main) return main;
  return push_branch(branch, worktree.path, options);
}

std::optional<SyncSettings> abort_stale_rebase(const LinkedWorktree& worktree) {
  if (!rebase_in_progress(worktree)) return std::nullopt;
  (void)sync::run_in_worktree(worktree.path, {"rebase", "--abort"}, kAbortLimit);
  // Counted whether the abort worked or not: the count is how often a run
  // found a rebase left behind.
  return record_recovered_abort();
}

}  // namespace qel
