// Where a new agent branch starts when sync is on: from what the agent has
// on the remote (the commits of the user's other machines), so the agent
// finds its files before its first commit here, and no machine's work is
// replaced by a fresh start on another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qel/sync_settings.hpp"

namespace qel {

// The start point of the new branch `branch` in the bare repository at
// `seed`: the remote's copy ("refs/remotes/origin/<branch>"), fetched now,
// when the sync record does not hold the branch's sync back (sync_hold), the
// branch does not exist here yet and the remote has it. Nothing otherwise
// (start from main, as without sync). A fetch that fails for another reason
// than the remote lacking the branch is recorded in the sync record, as a
// failed sync step is.
// `settings` is the sync record as the caller loaded it; origin is wired.
[[nodiscard]] std::optional<std::string> remote_start_point(const std::filesystem::path& seed, std::string_view branch,
                                                            const SyncSettings& settings);

}  // namespace qel
