#include "synced_home.hpp"

#include <string>

#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::bench {

void prepare_synced_home(const fs::path& root) {
  const std::string remote = (root / "remote.git").string();
  if (run_child("git", {"init", "--quiet", "--bare", remote}).status != 0)
    stop("git init --bare " + remote + " failed");
  set_variable("QEL_HOME", (root / "home").string());
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = remote;
  if (auto error = save_sync_settings(settings)) stop("saving the sync settings failed: " + error.message());
}

fs::path agent_worktree(std::string_view agent) {
  auto worktree = ensure_agent_worktree(agent);
  if (!worktree) stop("ensure_agent_worktree failed: " + debug_string(worktree.error()));
  return *worktree;
}

}  // namespace qel::bench
