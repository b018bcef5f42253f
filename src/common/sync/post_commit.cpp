#include "common/sync/post_commit.hpp"

#include <limits>

#include "common/git/identity.hpp"
#include "common/git/worktree_files.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

namespace {

using namespace std::chrono_literals;

constexpr auto kAbortLimit = 5s;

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

// The text stored as last_failure_reason for a failure that is counted.
std::string failure_reason(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: return "spawn-failed";
    case GitError::Kind::Timeout: return "timeout";
    case GitError::Kind::NonZero: return "nonzero: " + capped(platform::trim(error.stderr_text));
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

}  // namespace

void clear_failures(SyncSettings& settings) {
  settings.consecutive_failures = 0;
  settings.last_failure_ts.reset();
  settings.last_failure_reason.reset();
  settings.next_retry_after_ts.reset();
}

bool backing_off(const SyncSettings& settings, std::string_view now) {
  return settings.next_retry_after_ts && now < *settings.next_retry_after_ts;
}

void post_commit_sync(std::string_view branch, const std::filesystem::path& worktree) {
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || backing_off(settings, now_stamp())) return;
  const auto linked = linked_worktree(worktree, seed_path());
  if (!linked) return;
  (void)sync_steps(branch, *linked);
}

std::expected<void, GitError> sync_steps(std::string_view branch, const LinkedWorktree& worktree) {
  (void)rebase_onto_origin(branch, worktree);
  // The push runs whatever the rebase did: a first push creates the branch.
  return push_to_origin(branch, worktree);
}

std::expected<void, GitError> rebase_onto_origin(std::string_view branch, const LinkedWorktree& worktree,
                                                 std::chrono::nanoseconds limit) {
  {
    // Neither step may run while another process commits here.
    const auto lock = lock_worktree(worktree);
    if (!lock) return std::unexpected(GitError::io_error(lock.error()));
    abort_stale_rebase(worktree);
    // Whatever is uncommitted stays in the stash list so the rebase can run.
    // Stashing and rebasing make commits: they carry the library's identity,
    // like every other commit it makes, so a user without a git identity of
    // their own can sync too.
    (void)sync::run_in_worktree(
        worktree.path, {"-c", kUserNameSetting, "-c", kUserEmailSetting, "stash", "--include-untracked"}, limit);
  }
  // A branch the remote does not have yet cannot be fetched; that is no
  // failure worth counting, and the push that follows creates it. The fetch
  // only updates origin's refs, so commits may go on meanwhile.
  auto fetched = sync::run_in_worktree(worktree.path, {"fetch", "origin", branch}, limit);
  if (!fetched) return std::unexpected(fetched.error());
  // While the rebase runs HEAD is detached: no commit may land there.
  const auto lock = lock_worktree(worktree);
  if (!lock) return std::unexpected(GitError::io_error(lock.error()));
  const std::string upstream = "origin/" + std::string(branch);
  auto outcome = without_output(sync::run_in_worktree(
      worktree.path, {"-c", kUserNameSetting, "-c", kUserEmailSetting, "rebase", "-X", "theirs", upstream}, limit));
  record_sync_outcome(outcome);
  // A rebase that stopped half-way (a conflict -X theirs cannot settle, a
  // time-out) must not stay: the worktree would sit on a detached HEAD where
  // the agent's next commit lands on no branch, or be refused outright. The
  // branch keeps every local commit; the remote gets them once the conflict
  // is gone.
  if (!outcome) abort_stale_rebase(worktree);
  return outcome;
}

std::expected<void, GitError> push_to_origin(std::string_view branch, const LinkedWorktree& worktree,
                                             std::chrono::nanoseconds limit) {
  auto outcome = without_output(sync::run_in_worktree(worktree.path, {"push", "origin", branch}, limit));
  record_sync_outcome(outcome);
  return outcome;
}

void abort_stale_rebase(const LinkedWorktree& worktree) {
  if (!rebase_in_progress(worktree)) return;
  (void)sync::run_in_worktree(worktree.path, {"rebase", "--abort"}, kAbortLimit);
  // Counted whether the abort worked or not: the count is how often a run
  // found a rebase left behind.
  record_recovered_abort();
}

bool rebase_in_progress(const LinkedWorktree& worktree) {
  return entry_exists(worktree.admin / "rebase-merge") || entry_exists(worktree.admin / "rebase-apply");
}

void record_sync_outcome(const std::expected<void, GitError>& outcome) {
  SyncSettings settings = load_sync_settings();
  const std::string now = now_stamp();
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
  (void)save_sync_settings(settings);
}

void record_recovered_abort() {
  SyncSettings settings = load_sync_settings();
  settings.recovered_aborts = saturating_increment(settings.recovered_aborts);
  (void)save_sync_settings(settings);
}

}  // namespace qel
