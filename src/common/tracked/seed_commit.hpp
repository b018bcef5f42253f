// The seed commit of the tracked repository: the root of main, and so of
// every agent and project branch.
#pragma once

#include <string_view>

namespace qel {

inline constexpr std::string_view kSeedCommitMessage = "init: tracked seed";

}  // namespace qel
