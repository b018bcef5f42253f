// Which commits of an agent's branch a replay onto the remote's branch
// takes. The remote's owner may remove commits from it (a token pushed by
// mistake, scrubbed with a forced push): a commit this machine saw on the
// remote's branch and no longer finds there was removed on purpose, and a
// replay that carried it back would undo the removal. origin's reflog keeps
// every tip this machine saw there (fetched or pushed), so the point where
// the branch left the remote's branch, as last seen, is git's fork point;
// only the commits after it are this machine's own.
//
//   const std::string upstream = qel::sync::replay_upstream(worktree, "a-tolvo", tip, onto, limit);
//   // git rebase --onto <onto> <upstream>
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace qel::sync {

// The commit after which the commits of `tip` are this machine's own: the
// fork point of `tip` from origin's `branch` by its reflog; `onto` (every
// commit it lacks is replayed) when git knows none, since nothing was ever
// seen there.
[[nodiscard]] std::string replay_upstream(const std::filesystem::path& worktree, std::string_view branch,
                                          std::string_view tip, std::string_view onto, std::chrono::nanoseconds limit);

}  // namespace qel::sync
