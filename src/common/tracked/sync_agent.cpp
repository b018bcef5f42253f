// The post-commit sync of one agent, run on request.
#include "qel/sync.hpp"

#include "common/git/seed_query.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/retry_rules.hpp"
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

std::expected<SyncRunReport, TrackedError> sync_agent(std::string_view agent_id, bool ignore_back_off,
                                                      const SyncProgress& progress) {
  if (!is_valid_id(agent_id)) return std::unexpected(TrackedError::invalid_id(std::string(agent_id)));
  const std::filesystem::path worktree = worktree_path(TrackedKind::Agent, agent_id);
  const std::string branch = branch_name(TrackedKind::Agent, agent_id);
  const bool has_worktree = platform::entry_exists(worktree / ".git");
  if (!has_worktree && !has_branch(branch)) return SyncRunReport{.result = SyncRunResult::NoWorktree};
  SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) return SyncRunReport{.result = SyncRunResult::NotEnabled};
  if (!ignore_back_off && backing_off(settings, now_stamp())) {
    return SyncRunReport{.result = SyncRunResult::BackingOff, .retry_after = settings.next_retry_after_ts};
  }
  // A worktree deleted by hand comes back from its branch, as at the next
  // commit; that wires origin too.
  if (!has_worktree) {
    if (auto made = ensure_agent_worktree(agent_id); !made) return std::unexpected(made.error());
  }
  const auto linked = checked_worktree(worktree);
  if (!linked) return std::unexpected(linked.error());
  // A worktree made while sync was off has no origin yet.
  wire_origin(worktree, settings);
  const SyncRun run = sync_steps(branch, *linked, std::move(settings), progress);
  SyncRunReport report{.aborted_rebase = run.aborted_rebase};
  if (!run.pushed) report.every_agent_would_fail = fails_every_agent(run.pushed.error());
  if (run.pushed) {
    report.result = SyncRunResult::Synced;
  } else if (run.record.state == SyncState::Failing) {
    report.result = SyncRunResult::RemoteMissing;
    report.reason = run.record.last_failure_reason;
  } else {
    report.result = SyncRunResult::Failed;
    report.reason = run.record.last_failure_reason;
    report.retry_after = run.record.next_retry_after_ts;
  }
  return report;
}

}  // namespace qel
