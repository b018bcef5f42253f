// Sync on request: how the post-commit sync stands, a sync of one agent run
// now (as after a commit, but reporting what happened), and the user's
// opt-in and opt-out.
//
//   auto enabled = qel::enable_sync("git@example.com:me/agents.git");
//   auto report = qel::sync_agent("tolvo", qel::BackOff::Ignore);
//   if (report && report->result == qel::SyncRunResult::Failed) warn(*report->reason);
//
// Defined in src/common/: sync_status, stamp_seconds, seconds_until and
// to_string(SyncHealth) in sync/status.cpp; sync_agent and
// to_string(SyncRunResult) and agent_sync_troubles in tracked/sync_agent.cpp;
// describe_failure_reason in sync/failure_reason.cpp; enable_sync and
// disable_sync in sync/opt_in.cpp; remote_url_problem in
// sync/remote_url.cpp; load_ and save_background_sync in
// home/background_sync_setting.cpp; background_sync_status and
// run_background_sync in tracked/background_run.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel/export.hpp"
#include "qel/settlement.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

enum class SyncHealth {
  Off,         // sync is not enabled (unset, declined, remind-later)
  Healthy,     // enabled, and the last attempt did not fail
  BackingOff,  // the last attempts failed; no sync runs before next_retry_after_ts
  RetryDue,    // the last attempts failed; the back-off is over, the next commit tries again
  Failing,     // the remote said the repository does not exist: nothing syncs until sync is enabled again
};

// "off", "healthy", "backing-off", "retry-due", "failing".
[[nodiscard]] QEL_EXPORT std::string_view to_string(SyncHealth health) noexcept;

struct SyncStatus {
  SyncHealth health = SyncHealth::Off;
  // BackingOff: whole seconds from now until next_retry_after_ts.
  std::optional<std::int64_t> retry_in_seconds;
};

// How the sync described by `settings` stands at the current time.
[[nodiscard]] QEL_EXPORT SyncStatus sync_status(const SyncSettings& settings);

// The seconds since 1970-01-01T00:00:00Z of `stamp` (RFC 3339 text, such
// as a commit's time or next_retry_after_ts); nothing when it cannot be read.
[[nodiscard]] QEL_EXPORT std::optional<std::int64_t> stamp_seconds(std::string_view stamp);

// Whole seconds from the current time until `stamp` (RFC 3339 text, such as
// next_retry_after_ts), negative when it has passed; nothing when it cannot
// be read.
[[nodiscard]] QEL_EXPORT std::optional<std::int64_t> seconds_until(std::string_view stamp);

// Whether a sync waits for a back-off that holds (the home's, after the
// remote itself failed, or the agent's own, after the remote refused its
// branch), or runs at once all the same.
enum class BackOff { Honour, Ignore };

enum class SyncRunResult {
  Synced,         // the push succeeded: the remote branch has every commit of the agent's branch
  Failed,         // the push failed; the failure is counted and backs off the next post-commit syncs
  RemoteMissing,  // the remote said the repository does not exist; the sync state is now failing
  NotEnabled,     // sync is not enabled: nothing ran
  BackingOff,     // a back-off (the home's or the agent's own) holds and was not to be ignored: nothing ran
  NoWorktree,     // the agent has neither a worktree nor a branch: nothing ran
};

// "synced", "failed", "remote-missing", "not-enabled", "backing-off", "no-worktree".
[[nodiscard]] QEL_EXPORT std::string_view to_string(SyncRunResult result) noexcept;

// A stored failure reason (SyncSettings::last_failure_reason, or
// SyncRunReport::reason) in plain words: "git could not be started", "git
// did not finish in time (push)", "the remote repository does not exist",
// "push failed: <git's words>", "input/output error: ...", and for a push
// refused for a secret what to_string(PushRefusal) says. `step` names the
// git step that failed, when known. A text of no known form is returned as
// it is. Defined in src/common/sync/failure_reason.cpp, beside the code that
// writes the reason.
[[nodiscard]] QEL_EXPORT std::string describe_failure_reason(std::string_view reason,
                                                             std::optional<std::string_view> step = std::nullopt);

struct SyncRunReport {
  SyncRunResult result = SyncRunResult::NotEnabled;
  // Failed, RemoteMissing: the reason the sync record now holds
  // (last_failure_reason, e.g. "timeout" or "nonzero: ...").
  std::optional<std::string> reason;
  // BackingOff, Failed: when the next post-commit sync may run
  // (next_retry_after_ts).
  std::optional<std::string> retry_after;
  // A rebase an earlier run left in progress was aborted first.
  bool aborted_rebase = false;
  // Failed, RemoteMissing: the failure is not the agent's own: git could not
  // be started, or the remote did not answer in time, does not exist or
  // could not be reached. A sync of any other agent now would fail the same
  // way, and count once more. BackingOff: the home's back-off holds (every
  // agent waits), not the agent's own.
  bool every_agent_would_fail = false;
  // What the sync settled against the remote's side where both sides'
  // versions of a file could not be kept (also in recent_settlements).
  std::vector<Settlement> settlements;
};

// A git step of a sync as it starts, and the longest it may take.
struct SyncStep {
  std::string_view name;  // "push", "fetch", "rebase"
  std::chrono::nanoseconds limit;
};
// Told of each step of a sync as it starts (a progress line).
using SyncProgress = std::function<void(const SyncStep& step)>;

// Runs the post-commit sync of the agent's branch now, with the same steps,
// records and limits as after a commit, after making sure its worktree has
// "origin" (a worktree deleted by hand is made again from its branch first).
// With BackOff::Ignore it runs even while a back-off holds. `progress`,
// when given, is told of each step. Errors: InvalidId, and the failure to
// make a deleted worktree again.
[[nodiscard]] QEL_EXPORT std::expected<SyncRunReport, TrackedError> sync_agent(std::string_view agent_id,
                                                                               BackOff back_off,
                                                                               const SyncProgress& progress = {});

// An agent whose own sync the remote refused (a hook or rule refusing its
// branch, push protection), or that could not bring the remote's commits
// in, or had a secret found before its push: it alone waits, for its own
// back-off, until it syncs. The trouble of the remote itself is the home's
// record (SyncSettings).
struct AgentSyncTrouble {
  std::string agent;
  std::uint32_t consecutive_failures = 0;
  std::optional<std::string> last_failure_ts;
  std::optional<std::string> last_failure_reason;  // as SyncSettings::last_failure_reason
  std::optional<std::string> next_retry_after_ts;  // no sync of it runs before, but on request
  friend bool operator==(const AgentSyncTrouble&, const AgentSyncTrouble&) = default;
};

// Every agent in trouble of its own, by id. Creates nothing.
[[nodiscard]] QEL_EXPORT std::vector<AgentSyncTrouble> agent_sync_troubles();

// What enabling did to the remote "origin" of the tracked repository, which
// every worktree shares.
enum class OriginChange {
  NoRepository,  // no tracked repository yet: each worktree gets origin when it is made
  Added,         // origin was added with the URL
  Repointed,     // origin had another URL and now has this one
  Unchanged,     // origin already had this URL
  Failed,        // git could not add or change origin
};

struct EnableReport {
  OriginChange origin = OriginChange::NoRepository;
  // Repointed: the URL origin had before. Failed: git's error, as shown.
  std::string detail;
  // The URL the settings keep (and origin has): a local path made absolute.
  std::string remote_url;
  // Why the remote did not answer `git ls-remote` (git's first line, or
  // "git timed out"); nothing when it answered. Sync is enabled all the
  // same: setting up while offline is fine, and each sync tries again.
  std::optional<std::string> unanswered;
  // Each agent whose commits not on the remote (made while sync was off)
  // hold a secret, which the sync will not push: where it is and the fix,
  // never the secret ("a-tolvo holds a secret in commits not on the remote:
  // daemon.log, line 2: GitHub token; a sync will not push them: ...").
  std::vector<std::string> secrets_held_back;
};

// Why `remote_url` cannot be the sync remote, or nothing when it can: it is
// empty, starts with "-" (git would read it as an option), or holds a
// control character.
[[nodiscard]] QEL_EXPORT std::optional<std::string> remote_url_problem(std::string_view remote_url);

// Opts in to sync with `remote_url`, all of it or none of it: origin of an
// existing tracked repository is pointed at the URL (see the README's
// remotes), and only then the settings are saved with state enabled, the URL
// (a local path made absolute against the current directory, so that every
// worktree finds it) and the failure record cleared (consecutive_failures,
// last_failure_ts, last_failure_reason, next_retry_after_ts;
// recovered_aborts stays). Then one `git ls-remote`, bounded by 10 s, says
// whether the remote answers. Result: origin Failed when git could not set
// origin, and then nothing was saved. Errors: std::errc::invalid_argument
// for a URL remote_url_problem refuses; the save of the settings (then
// origin is put back).
[[nodiscard]] QEL_EXPORT std::expected<EnableReport, std::error_code> enable_sync(std::string_view remote_url);

// Opts out: state declined; the rest of the record and origin stay.
// Errors: the save of the settings.
[[nodiscard]] QEL_EXPORT std::error_code disable_sync();

// The sync in the background, for hosts that would rather not wait for the
// network. Off by default: a payload commit then waits for its sync. On, a
// payload commit returns once its commit is made and notes that its agent
// waits; a process of its own (`qel sync --background`: the program
// $QEL_SYNC_PROGRAM names, else `qel` from PATH), started by the library so
// that it outlives the caller, syncs every agent that waits, with the same
// steps, record and back-off, and takes up what is noted while it runs (one
// push per branch for a burst of commits). One runs per home at a time.
// Killed, it loses nothing: the next commit, or `qel sync`, takes up what
// is left. Without the program, commits sync as with the setting off.
// The setting is the member "background_sync" of settings.json:
// {"enabled": true}. These functions live in
// src/common/tracked/background_run.cpp (the background process),
// src/common/tracked/background_host.cpp (what a commit does) and
// src/common/home/background_sync_setting.cpp.
//
//   if (auto error = qel::save_background_sync(true)) warn(error.message());
//   auto status = qel::background_sync_status();
//   if (status.running) show("syncing since " + *status.running_since);

// The stored setting: false when settings.json is missing or unreadable,
// or holds no readable "background_sync" member.
[[nodiscard]] QEL_EXPORT bool load_background_sync();
// Stores the setting; every other member of settings.json is kept.
// Errors: as save_sync_settings.
[[nodiscard]] QEL_EXPORT std::error_code save_background_sync(bool enabled);

struct BackgroundSyncStatus {
  bool enabled = false;  // the setting
  bool running = false;  // a background sync runs now
  // Running: when it started.
  std::optional<std::string> running_since;
  // The agents whose commits wait for it (while it runs, those it has not
  // taken up yet), and when the longest-waiting one was noted. Agents wait
  // while no background sync runs when a back-off holds: the first commit
  // after it starts one.
  std::vector<std::string> waiting;
  std::optional<std::string> waiting_since;
  // Its last run that ended: when, and for how many agents the sync
  // succeeded and failed (the sync record says why).
  std::optional<std::string> last_finished;
  std::uint32_t last_synced = 0;
  std::uint32_t last_failed = 0;
};

// How the home's background sync stands now. Creates nothing.
[[nodiscard]] QEL_EXPORT BackgroundSyncStatus background_sync_status();

// What the background process does: unless another one runs, syncs every
// agent that waits, until none does, a back-off holds or sync is off, then
// the repository's housekeeping, and looks again. Returns when done.
QEL_EXPORT void run_background_sync();

}  // namespace qel
