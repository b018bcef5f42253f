// The post-commit sync of one agent, run on request.
#include "qel/sync.hpp"

#include "common/git/seed_query.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/sync/background_files.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/settlement_record.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/checked_worktree.hpp"
#include "common/tracked/kind.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"

namespace qel {

namespace {

// Whether the tracked repository has the branch (it outlives its worktree).
bool has_branch(const std::string& branch) {
  const auto seed = existing_seed();
  return seed && query_seed(*seed, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
}

SyncRunReport backing_off_report(const SyncSettings& settings) {
  return {.result = SyncRunResult::BackingOff, .retry_after = settings.next_retry_after_ts};
}

}  // namespace

std::string_view to_string(SyncRunResult result) noexcept {
  switch (result) {
    case SyncRunResult::Synced: return "synced";
    case SyncRunResult::Failed: return "failed";
    case SyncRunResult::RemoteMissing: return "remote-missing";
    case SyncRunResult::NotEnabled: return "not-enabled";
    case SyncRunResult::BackingOff: return "backing-off";
    case SyncRunResult::NoWorktree: return "no-worktree";
  }
  return "not-enabled";
}

std::vector<Settlement> recent_settlements(std::string_view agent_id) {
  if (!is_valid_id(agent_id)) return {};
  return sync::recorded_settlements(branch_name(TrackedKind::Agent, agent_id));
}

std::expected<SyncRunReport, TrackedError> sync_agent(std::string_view agent_id, bool ignore_back_off,
                                                      const SyncProgress& progress) {
  if (!is_valid_id(agent_id)) return std::unexpected(TrackedError::invalid_id(std::string(agent_id)));
  const std::filesystem::path worktree = worktree_path(TrackedKind::Agent, agent_id);
  const std::string branch = branch_name(TrackedKind::Agent, agent_id);
  const bool has_worktree = platform::entry_exists(worktree / ".git");
  if (!has_worktree && !has_branch(branch)) return SyncRunReport{.result = SyncRunResult::NoWorktree};
  SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) return SyncRunReport{.result = SyncRunResult::NotEnabled};
  if (!ignore_back_off && backing_off(settings, now_stamp())) return backing_off_report(settings);
  // A worktree deleted by hand, or whose record git lost, comes back from
  // its branch, as at the next commit; that wires origin too. One whose
  // `.git` leads elsewhere stays refused.
  if (!has_worktree || !checked_worktree(worktree)) {
    if (auto made = ensure_agent_worktree(agent_id); !made) return std::unexpected(made.error());
  }
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  // A worktree made while sync was off has no origin yet.
  wire_origin(worktree, settings);
  const SyncRun run = sync_steps(branch, *linked, ignore_back_off, progress);
  if (run.busy) {
    return SyncRunReport{.result = SyncRunResult::Failed,
                         .reason = "busy: another process kept syncing the agent longer than a sync can take"};
  }
  if (!run.outcome) {
    // A run of another process that this one waited for changed the record.
    if (run.record.state != SyncState::Enabled) return SyncRunReport{.result = SyncRunResult::NotEnabled};
    return backing_off_report(run.record);
  }
  SyncRunReport report{.aborted_rebase = run.aborted_rebase, .settlements = run.settlements};
  const auto& outcome = *run.outcome;
  if (outcome) {
    // Nothing of the agent's waits for the background sync any more.
    if (const auto seed = existing_seed()) sync::no_longer_waiting(*seed, agent_id);
    report.result = SyncRunResult::Synced;
    return report;
  }
  report.every_agent_would_fail = fails_every_agent(outcome.error());
  report.reason = run.record.last_failure_reason;
  if (run.record.state == SyncState::Failing) {
    report.result = SyncRunResult::RemoteMissing;
  } else {
    report.result = SyncRunResult::Failed;
    report.retry_after = run.record.next_retry_after_ts;
  }
  return report;
}

}  // namespace qel
