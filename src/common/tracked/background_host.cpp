// The sync in the background, on the host's side: a payload commit notes
// its agent in the queue (sync/background_files.hpp) and starts the
// background process unless one runs; when none can be started, it syncs
// the agent itself. The process's own run is background_run.cpp.
#include <filesystem>
#include <optional>

#include "common/home/existing_seed.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "common/sync/background_files.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/sync_record.hpp"
#include "common/tracked/background_sync.hpp"
#include "common/tracked/kind.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

// The program the background sync runs: $QEL_SYNC_PROGRAM when set, else
// `qel` from PATH.
std::optional<fs::path> background_program() {
  if (auto named = platform::get_env("QEL_SYNC_PROGRAM"); named && !named->empty()) {
    return platform::find_program(*named);
  }
  return platform::find_program("qel");
}

}  // namespace

void request_background_sync(std::string_view agent_id) {
  const auto sync_here = [agent_id] {
    post_commit_sync(branch_name(TrackedKind::Agent, agent_id), worktree_path(TrackedKind::Agent, agent_id));
  };
  const auto seed = existing_seed();
  const auto program = background_program();
  // Nothing to run it: the commit syncs now, as without the setting.
  if (!seed || !program) return sync_here();
  const SyncHold hold = sync_hold_now(*seed, branch_name(TrackedKind::Agent, agent_id));
  if (hold == SyncHold::NotEnabled || hold == SyncHold::NoRemote) return;
  sync::note_waiting(*seed, agent_id);
  // The first commit after the back-off starts it.
  if (hold != SyncHold::None || sync::background_running(*seed)) return;
  const platform::SpawnOptions background{.program = platform::path_to_text(*program),
                                          .args = {"sync", "--background"}};
  // The agent stays noted: a later run takes it up, with nothing left to do.
  if (platform::start_detached(background)) sync_here();
}

}  // namespace qel
