// The record of what an agent's syncs settled against the other side, for
// status and the host to show: "<seed>/qel-settlements/<branch>.json", an
// array of the recent settlements, oldest first. Written only by a sync,
// which holds the branch's sync lock.
#pragma once

#include <string_view>
#include <vector>

#include "qel/settlement.hpp"

namespace qel::sync {

// How many settlements an agent's record keeps.
inline constexpr std::size_t kKeptSettlements = 20;

// The settlements recorded for `branch`, oldest first; none when nothing
// was recorded or the record cannot be read.
[[nodiscard]] std::vector<Settlement> recorded_settlements(std::string_view branch);

// Adds `settled` to the branch's record, stamped now, dropping the oldest
// beyond kKeptSettlements. A record that cannot be written is left as it
// was: the sync that settled goes on.
void record_settlements(std::string_view branch, std::vector<Settlement> settled);

}  // namespace qel::sync
