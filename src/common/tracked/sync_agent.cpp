// The post-commit sync of one agent, run on request.
#include "qel/sync.hpp"

#include "common/platform/clock.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/checked_worktree.hpp"
#include "common/tracked/kind.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"

namespace qel {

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

std::expected<SyncRunReport, TrackedError> sync_agent(std::string_view agent_id, bool ignore_back_off) {
  if (!is_valid_id(agent_id)) return std::unexpected(TrackedError::invalid_id(std::string(agent_id)));
  const std::filesystem::path worktree = tracked_agent_dir(agent_id);
  if (!entry_exists(worktree / ".git")) return SyncRunReport{.result = SyncRunResult::NoWorktree};
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) return SyncRunReport{.result = SyncRunResult::NotEnabled};
  if (!ignore_back_off && backing_off(settings, now_stamp())) {
    return SyncRunReport{.result = SyncRunResult::BackingOff, .retry_after = settings.next_retry_after_ts};
  }
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  // A worktree made while sync was off has no origin yet.
  wire_origin(worktree);
  const std::string branch = branch_name(TrackedKind::Agent, agent_id);
  SyncRunReport report{.aborted_rebase = rebase_in_progress(*linked)};
  if (sync_steps(branch, *linked)) {
    report.result = SyncRunResult::Synced;
    return report;
  }
  const SyncSettings recorded = load_sync_settings();
  report.result = recorded.state == SyncState::Failing ? SyncRunResult::RemoteMissing : SyncRunResult::Failed;
  report.reason = recorded.last_failure_reason;
  if (report.result == SyncRunResult::Failed) report.retry_after = recorded.next_retry_after_ts;
  return report;
}

}  // namespace qel
