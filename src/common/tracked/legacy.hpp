// The import of agents kept in the older flat layout, which the bootstrap
// runs: the migration of their files into worktrees, and the one-time seeding
// of each migrated agent's info.json from the older owlery info file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "qel/tracked_error.hpp"

namespace qel {

// Writes the agent's info.json once, from the older owlery info file. True
// when this call wrote it.
bool seed_agent_info(std::string_view agent_id);

// Moves agents kept flat in the tracked root into their worktrees in the
// bootstrapped repository at `seed` and commits them. Result: how many
// agents were committed.
[[nodiscard]] std::expected<std::size_t, TrackedError> migrate_legacy_layout(const std::filesystem::path& seed,
                                                                             bool orphan_recovery);

}  // namespace qel
