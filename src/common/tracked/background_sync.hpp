// What a payload commit does instead of syncing when the sync runs in the
// background (see run_background_sync in qel/sync.hpp). Defined in
// background_host.cpp; the background process's run is background_run.cpp.
#pragma once

#include <string_view>

namespace qel {

// Notes that the agent's commits wait for the background sync, and starts
// its process unless one runs or a back-off holds (the first commit after
// the back-off starts it). When its program cannot be found or started,
// the sync runs here and now, as without the setting. Reports nothing.
void request_background_sync(std::string_view agent_id);

}  // namespace qel
