#include "first_worktree.hpp"

#include <string>

#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

constexpr std::string_view kAgent = "arrives";
constexpr int kFiles = 20;

// A new home under `root` synced to its own remote, bootstrapped, with sync
// turned off when `sync` is false.
void prepare_home(const fs::path& root, bool sync) {
  prepare_synced_home(root);
  if (!sync && save_sync_settings({.state = SyncState::Declined})) stop("turning sync off failed");
  if (auto seed = bootstrap_tracked_repo(); !seed) stop("bootstrap failed: " + debug_string(seed.error()));
}

// Puts the agent's branch with kFiles files on the remote of the home under
// `root`, as another machine would: from a home of its own beside it. The
// home under `root` is the current one again afterwards.
void commit_elsewhere(const fs::path& root) {
  const fs::path elsewhere = root / "elsewhere";
  const ScopedEnv home("QEL_HOME", elsewhere.string());
  if (auto error = save_sync_settings({.state = SyncState::Enabled, .remote_url = (root / "remote.git").string()})) {
    stop("enabling sync elsewhere failed: " + error.message());
  }
  const fs::path worktree = agent_worktree(kAgent);
  std::vector<std::string> files;
  for (int file = 0; file < kFiles; ++file) {
    files.push_back("notes-" + std::to_string(file) + ".md");
    write_text(worktree / files.back(), "notes " + std::to_string(file) + "\n");
  }
  if (auto done = commit_agent_payload(kAgent, files, "notes"); !done) {
    stop("committing elsewhere failed: " + debug_string(done.error()));
  }
}

double timed_first_request() {
  const auto start = Clock::now();
  (void)agent_worktree(kAgent);
  return micros_since(start) / 1000;
}

}  // namespace

FirstWorktreeFigures measure_first_worktree(const fs::path& scratch, int rounds) {
  FirstWorktreeFigures figures{.files = kFiles};
  for (int round = 0; round < rounds; ++round) {
    progress("first worktree: round " + std::to_string(round + 1) + "/" + std::to_string(rounds));
    const fs::path base = scratch / ("first-worktree-" + std::to_string(round));
    prepare_home(base / "off", false);
    figures.sync_off_ms.push_back(timed_first_request());
    prepare_home(base / "lacks", true);
    figures.remote_lacks_ms.push_back(timed_first_request());
    prepare_home(base / "has", true);
    commit_elsewhere(base / "has");
    figures.remote_has_ms.push_back(timed_first_request());
  }
  return figures;
}

}  // namespace qel::bench
