#include "common/sync/remote_start.hpp"

#include "common/git/git_words.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/sync_record.hpp"
#include "common/sync/worktree_git.hpp"

namespace qel {

std::optional<std::string> remote_start_point(const std::filesystem::path& seed, std::string_view branch,
                                              const SyncSettings& settings) {
  const SyncRecord record{.home = settings, .branch = load_branch_record(seed, branch)};
  if (sync_hold(record, now_stamp(), BackOff::Honour) != SyncHold::None) return std::nullopt;
  // A branch this machine has already (its worktree directory was removed)
  // is checked out again as it is; the next sync brings the remote's work.
  const std::string local = "refs/heads/" + std::string(branch);
  if (sync::run_in_worktree(seed, {"rev-parse", "--verify", "-q", local}, sync::kRemoteConfigLimit)) {
    return std::nullopt;
  }
  auto fetched = sync::run_in_worktree(seed, {"fetch", "origin", branch}, sync::kSyncStepLimit, std::nullopt,
                                       sync::remote_options(seed, *settings.remote_url));
  if (fetched) return "refs/remotes/origin/" + std::string(branch);
  // A remote without the branch (the agent is new everywhere) is no failure.
  if (!lacks_remote_branch(fetched.error()))
    (void)record_outcome(seed, branch, record, std::unexpected(fetched.error()));
  return std::nullopt;
}

}  // namespace qel
