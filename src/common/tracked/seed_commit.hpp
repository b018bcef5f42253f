// The seed commit of the tracked repository: the root of main, and so of
// every agent and project branch. It has no parent, the empty tree, and a
// fixed message, identity and date, so every machine makes the very same
// commit: the branches of one agent on several machines share their root,
// and a sync never replays one machine's seed onto another's history.
#pragma once

#include <string_view>

namespace qel {

inline constexpr std::string_view kSeedCommitMessage = "init: tracked seed";
// 2024-01-01T00:00:00Z, as git reads a date ("@<seconds> <zone>").
inline constexpr std::string_view kSeedCommitDate = "@1704067200 +0000";
inline constexpr std::string_view kMainBranch = "main";

}  // namespace qel
