#include "common/sync/post_commit.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

#include "common/git/identity.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/sync_settings_update.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/push_protection.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr auto kAbortLimit = 5s;
// The git time one run may take: the abort, then the stash, fetch, rebase
// and push at their limits.
constexpr auto kRunGitTime = kAbortLimit + 4 * kSyncStepLimit;
// A push that lost a race to another machine is tried again this often,
// each time after a fetch and a rebase, as long as the run's git time
// allows steps of at least kShortestRetryStep. Before each try the run
// waits a random moment: machines that keep losing to each other then stop
// pushing in step, and one of them wins each round. The bound does not
// grow, so a machine that lost a few times has the same chance as one that
// has just committed.
constexpr int kLostRaceRetries = 24;
constexpr auto kShortestRetryStep = 1s;
constexpr auto kLongestRetryWait = 200ms;

std::chrono::milliseconds retry_wait() {
  thread_local std::minstd_rand random(std::random_device{}());
  return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, kLongestRetryWait.count())(random));
}

constexpr std::uint32_t saturating_increment(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

std::expected<void, GitError> without_output(const std::expected<std::string, GitError>& run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

// How much of git's standard error the record keeps: a server may answer
// with megabytes, which would fill settings.json and every status.
constexpr std::size_t kReasonBytes = 4096;

// `text` (valid UTF-8) whole when it fits in kReasonBytes; otherwise its
// beginning and its end (where git puts its own "fatal:" line), each cut at
// a character boundary, around a mark that says how much was left out.
std::string capped(std::string_view text) {
  if (text.size() <= kReasonBytes) return std::string(text);
  const auto continues = [text](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t head = kReasonBytes / 2;
  while (continues(head)) --head;
  std::size_t tail = text.size() - kReasonBytes / 2;
  while (continues(tail)) ++tail;
  return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) + " bytes cut ...]\n" +
         std::string(text.substr(tail));
}

// The text stored as last_failure_reason for a failure that is counted. A
// push the remote refused for a secret is kept as what the service named
// (push_protection.hpp), not as its whole text.
std::string failure_reason(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: return "spawn-failed";
    case GitError::Kind::Timeout: return "timeout";
    case GitError::Kind::NonZero:
      if (const auto refusal = refused_for_secret(error.stderr_text)) return refusal_reason(*refusal);
      return "nonzero: " + capped(platform::trim(error.stderr_text));
    case GitError::Kind::Io: return "io: " + error.io.message();
  }
  return "spawn-failed";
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

// Runs the git step `name` of a sync in the worktree under `limit`, after
// telling `progress`.
std::expected<std::string, GitError> step(std::string_view name, const fs::path& worktree,
                                          std::initializer_list<std::string_view> args, std::chrono::nanoseconds limit,
                                          const SyncProgress& progress) {
  if (progress) progress({name, limit});
  return sync::run_in_worktree(worktree, args, limit);
}

// The push of the branch, never forced, not yet recorded.
std::expected<void, GitError> push(std::string_view branch, const LinkedWorktree& worktree,
                                   std::chrono::nanoseconds limit, const SyncProgress& progress = {}) {
  return without_output(step("push", worktree.path, {"push", "origin", branch}, limit, progress));
}

// Whether the push was refused only because another machine pushed to the
// branch since the fetch before it: git did not know the remote's new tip
// ("fetch first"), or the server found the branch moved while it updated it
// ("cannot lock ref ...: is at <id> but expected <id>"). A push refused as
// "non-fast-forward" is not: the remote's tip was fetched, and the rebase
// onto it did not settle (a conflict), which trying again cannot change.
bool lost_race(const GitError& error) {
  if (error.kind != GitError::Kind::NonZero) return false;
  const std::string_view text = error.stderr_text;
  const auto says = [text](std::string_view words) { return text.find(words) != std::string_view::npos; };
  return (says("[rejected]") && says("(fetch first)")) || (says("[remote rejected]") && says("but expected"));
}

enum class RemoteBranch { Present, Absent };

// Brings origin/<branch> up to date with the remote's branch. Asking the
// remote where its branch is costs the same however many branches the
// repository holds, but `git fetch` checks what it brings, and first what
// it already has, against every branch and every worktree's HEAD: in a home
// with a thousand agents that costs more than the rest of the sync. So the
// fetch runs only when the remote's branch is not where origin/<branch>
// already is.
std::expected<RemoteBranch, GitError> fetch_if_moved(std::string_view branch, const fs::path& worktree,
                                                     std::chrono::nanoseconds limit, const SyncProgress& progress) {
  const std::string ref = "refs/heads/" + std::string(branch);
  auto listed = step("ls-remote", worktree, {"ls-remote", "origin", ref}, limit, progress);
  if (!listed) return std::unexpected(listed.error());
  std::string_view rest = *listed;
  std::string_view tip;
  while (!rest.empty() && tip.empty()) {
    const std::string_view line = platform::take_line(rest);
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos && line.substr(tab + 1) == ref) {
      tip = line.substr(0, tab);
    }
  }
  if (tip.empty()) return RemoteBranch::Absent;
  const auto known = sync::run_in_worktree(
      worktree, {"rev-parse", "-q", "--verify", "refs/remotes/origin/" + std::string(branch)}, sync::kRemoteConfigLimit);
  if (known && *known == tip) return RemoteBranch::Present;
  auto fetched = step("fetch", worktree, {"fetch", "origin", branch}, limit, progress);
  if (!fetched) return std::unexpected(fetched.error());
  return RemoteBranch::Present;
}

// Stores `change` of the record. The accounting never fails the sync: a
// failed save is dropped.
SyncSettings record(const std::function<void(SyncSettings&)>& change) { return update_sync_settings(change).record; }

}  // namespace

void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree) {
  SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || backing_off(settings, now_stamp())) return;
  const auto linked = linked_worktree(worktree, seed_path());
  if (!linked) return;
  (void)sync_steps(branch, *linked, std::move(settings));
}

SyncRun sync_steps(std::string_view branch, const LinkedWorktree& worktree, SyncSettings record,
                   const SyncProgress& progress) {
  const auto deadline = std::chrono::steady_clock::now() + kRunGitTime;
  const bool aborted_rebase = rebase_in_progress(worktree);
  (void)rebase_onto_origin(branch, worktree, record, kSyncStepLimit, progress);
  // The push runs whatever the rebase did: a first push creates the branch.
  auto pushed = push(branch, worktree, kSyncStepLimit, progress);
  // Another machine pushed to the branch between the fetch and the push:
  // that says nothing about the remote, so the steps run again, each within
  // its share of the git time the run has left.
  for (int retry = 0; retry < kLostRaceRetries && !pushed && lost_race(pushed.error()); ++retry) {
    const auto wait = retry_wait();
    const auto left = deadline - std::chrono::steady_clock::now() - wait - kAbortLimit;
    // Four timed steps: the stash, the fetch, the rebase and the push.
    const auto limit = std::min<std::chrono::nanoseconds>(kSyncStepLimit, left / 4);
    if (limit < kShortestRetryStep) break;
    std::this_thread::sleep_for(wait);
    if (!rebase_onto_origin(branch, worktree, record, limit, progress)) break;
    pushed = push(branch, worktree, limit, progress);
  }
  record = record_sync_outcome(pushed);
  return {std::move(pushed), std::move(record), aborted_rebase};
}

std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                 SyncSettings& record, std::chrono::nanoseconds limit,
                                                 const SyncProgress& progress) {
  {
    // Neither step may run while another process commits here.
    const auto lock = lock_worktree(worktree);
    if (!lock) return std::unexpected(GitError::io_error(lock.error()));
    if (auto counted = abort_stale_rebase(worktree)) record = *std::move(counted);
    // Whatever is uncommitted stays in the stash list so the rebase can run.
    // Stashing and rebasing make commits: they carry the library's identity,
    // like every other commit it makes, so a user without a git identity of
    // their own can sync too.
    (void)step("stash", worktree.path,
               {"-c", kUserNameSetting, "-c", kUserEmailSetting, "stash", "--include-untracked"}, limit, progress);
  }
  // The fetch only updates origin's refs, so commits may go on meanwhile.
  auto fetched = fetch_if_moved(branch, worktree.path, limit, progress);
  if (!fetched) return std::unexpected(fetched.error());
  // A branch the remote does not have yet is nothing to rebase onto, and no
  // failure worth counting: the push that follows creates it.
  if (*fetched == RemoteBranch::Absent) return {};
  // While the rebase runs HEAD is detached: no commit may land there.
  const auto lock = lock_worktree(worktree);
  if (!lock) return std::unexpected(GitError::io_error(lock.error()));
  // A commit that starts empty is never replayed: the only such commits on
  // an agent's branch are seed commits, and a home made before the seed
  // commit was the same on every machine has a seed of its own.
  const std::string upstream = "origin/" + std::string(branch);
  auto outcome = without_output(
      step("rebase", worktree.path,
           {"-c", kUserNameSetting, "-c", kUserEmailSetting, "rebase", "-X", "theirs", "--no-keep-empty", upstream},
           limit, progress));
  record = record_sync_outcome(outcome);
  // A rebase that stopped half-way (a conflict -X theirs cannot settle, a
  // time-out) must not stay: the worktree would sit on a detached HEAD where
  // the agent's next commit lands on no branch, or be refused outright. The
  // branch keeps every local commit; the remote gets them once the conflict
  // is gone.
  if (!outcome) {
    if (auto counted = abort_stale_rebase(worktree)) record = *std::move(counted);
  }
  return outcome;
}

std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                             SyncSettings& record, std::chrono::nanoseconds limit) {
  auto outcome = push(branch, worktree, limit);
  record = record_sync_outcome(outcome);
  return outcome;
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
  return record([&](SyncSettings& settings) {
    if (outcome) {
      clear_failures(settings);
    } else if (shows_remote_missing(outcome.error())) {
      // Retrying cannot help until the user fixes the remote: stop syncing.
      settings.state = SyncState::Failing;
      settings.last_failure_ts = now;
      settings.last_failure_reason = "remote-404";
    } else {
      count_failure(settings, outcome.error(), now);
    }
  });
}

SyncSettings record_recovered_abort() {
  return record([](SyncSettings& settings) { settings.recovered_aborts = saturating_increment(settings.recovered_aborts); });
}

}  // namespace qel
