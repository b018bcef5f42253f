// A home as a caller has it before committing: sync enabled towards a bare
// repository of its own, and agents' worktrees. QEL_HOME names it from then
// on, so the library's calls in this process (and in children started
// afterwards) work there.
#pragma once

#include <filesystem>
#include <string_view>

namespace qel::bench {

// Creates the bare repository "remote.git" under `root`, points QEL_HOME at
// "home" under `root` and enables sync there towards that repository.
// Stops when a step fails.
void prepare_synced_home(const std::filesystem::path& root);

// The agent's worktree in the current home, created and wired to the sync
// remote when missing. Stops when the library fails.
[[nodiscard]] std::filesystem::path agent_worktree(std::string_view agent);

}  // namespace qel::bench
