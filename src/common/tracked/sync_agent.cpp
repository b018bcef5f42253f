// The post-commit sync of one agent, run on request.
#include "qel/sync.hpp"

#include "common/git/seed_query.hpp"
#include "common/home/existing_seed.hpp"
#include "common/home/layout.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/sync/background_files.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/settlement_record.hpp"
#include "common/sync/sync_record.hpp"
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

// The report of a run that `hold` kept from starting.
SyncRunReport held_report(const SyncRecord& record, SyncHold hold) {
  if (hold == SyncHold::NotEnabled || hold == SyncHold::NoRemote) return {.result = SyncRunResult::NotEnabled};
  return {.result = SyncRunResult::BackingOff,
          .retry_after = hold_ends(record, hold),
          .every_agent_would_fail = hold == SyncHold::HomeBackingOff};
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

std::expected<SyncRunReport, TrackedError> sync_agent(std::string_view agent_id, BackOff back_off,
                                                      const SyncProgress& progress) {
  if (!is_valid_id(agent_id)) return std::unexpected(TrackedError::invalid_id(std::string(agent_id)));
  const std::filesystem::path worktree = worktree_path(TrackedKind::Agent, agent_id);
  const std::string branch = branch_name(TrackedKind::Agent, agent_id);
  const bool has_worktree = platform::entry_exists(worktree / ".git");
  if (!has_worktree && !has_branch(branch)) return SyncRunReport{.result = SyncRunResult::NoWorktree};
  const SyncRecord record = load_sync_record(layout::seed(), branch);
  if (const SyncHold hold = sync_hold(record, now_stamp(), back_off); hold != SyncHold::None) {
    return held_report(record, hold);
  }
  // A worktree deleted by hand, or whose record git lost, comes back from
  // its branch, as at the next commit; that wires origin too. One whose
  // `.git` leads elsewhere stays refused.
  if (!has_worktree || !checked_worktree(worktree)) {
    if (auto made = ensure_agent_worktree(agent_id); !made) return std::unexpected(made.error());
  }
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  // A worktree made while sync was off has no origin yet.
  wire_origin(worktree, record.home);
  const SyncRun run = sync_steps(branch, *linked, back_off, progress);
  if (run.busy) {
    return SyncRunReport{.result = SyncRunResult::Failed,
                         .reason = "busy: another process kept syncing the agent longer than a sync can take"};
  }
  // A run of another process that this one waited for changed the record.
  if (!run.outcome) return held_report(run.record, run.hold);
  SyncRunReport report{.aborted_rebase = run.aborted_rebase, .settlements = run.settlements};
  const auto& outcome = *run.outcome;
  if (outcome) {
    // Nothing of the agent's waits for the background sync any more.
    if (const auto seed = existing_seed()) sync::no_longer_waiting(*seed, agent_id);
    report.result = SyncRunResult::Synced;
    return report;
  }
  report.every_agent_would_fail = fails_every_agent(outcome.error());
  // Whose record the failure went to.
  const auto& failed =
      report.every_agent_would_fail ? run.record.home.last_failure_reason : run.record.branch.last_failure_reason;
  report.reason = failed;
  if (run.record.home.state == SyncState::Failing) {
    report.result = SyncRunResult::RemoteMissing;
  } else {
    report.result = SyncRunResult::Failed;
    report.retry_after =
        report.every_agent_would_fail ? run.record.home.next_retry_after_ts : run.record.branch.next_retry_after_ts;
  }
  return report;
}

std::vector<AgentSyncTrouble> agent_sync_troubles() {
  std::vector<AgentSyncTrouble> troubles;
  const auto seed = existing_seed();
  if (!seed) return troubles;
  const std::string prefix = branch_name(TrackedKind::Agent, "");
  for (BranchTrouble& trouble : branches_in_trouble(*seed)) {
    if (!trouble.branch.starts_with(prefix)) continue;
    troubles.push_back({.agent = trouble.branch.substr(prefix.size()),
                        .consecutive_failures = trouble.record.consecutive_failures,
                        .last_failure_ts = std::move(trouble.record.last_failure_ts),
                        .last_failure_reason = std::move(trouble.record.last_failure_reason),
                        .next_retry_after_ts = std::move(trouble.record.next_retry_after_ts)});
  }
  return troubles;
}

}  // namespace qel
