// The stash entries that earlier versions of the library's sync made of
// files not committed in an agent's worktree, and never applied again. The
// sync no longer stashes; `qel status` counts what is left and `qel
// doctor` says how to bring the files back. Stash entries are shared by all
// worktrees of the repository: an entry of a branch says "WIP on
// <branch>: ", and the sync's carry the library's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qel {

struct SyncStash {
  std::uint32_t index = 0;  // as in "stash@{<index>}"
  std::string branch;       // the branch whose worktree it was made in
};

// The sync's stash entries in the bare repository at `seed`, newest first;
// none when git cannot say.
[[nodiscard]] std::vector<SyncStash> sync_stashes(const std::filesystem::path& seed);

}  // namespace qel
