// What a sync settled where this machine's version of a file and the
// remote's could not both be kept: which file, how they clashed, which side
// stands, and the commit that holds the version that does not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"

namespace qel {

enum class SettlementKind {
  Lines,    // both changed the same existing lines of a text file
  Binary,   // both changed a file that is not text
  Deleted,  // one side deleted the file, the other changed it
  Added,    // both added the file with different content
  Shape,    // a file on one side where the other has a directory
};

enum class SettledSide {
  Local,   // this machine's version stands
  Remote,  // the remote's version stands
};

struct Settlement {
  std::string path;  // relative to the agent's worktree, '/' between names
  SettlementKind kind = SettlementKind::Lines;
  SettledSide kept = SettledSide::Local;
  // The commit that holds the version that was not kept.
  std::string other_commit;
  // When the sync settled it (now_stamp's form); empty until recorded.
  std::string settled_at;
  friend bool operator==(const Settlement&, const Settlement&) = default;
};

// "lines", "binary", "deleted", "added", "file-or-directory".
[[nodiscard]] QEL_EXPORT std::string_view settlement_kind_name(SettlementKind kind) noexcept;
// "local", "remote".
[[nodiscard]] QEL_EXPORT std::string_view settled_side_name(SettledSide side) noexcept;

// One line for a person: "notes.md: both changed the same lines, this
// machine's version kept (the remote's is in 1a2b3c4d5e6f)".
[[nodiscard]] QEL_EXPORT std::string describe_settlement(const Settlement& settlement);

// The agent's recent settlements, oldest first (at most the last 20 its
// syncs recorded); none when nothing was recorded or the record cannot be
// read. Defined in src/common/tracked/sync_agent.cpp.
[[nodiscard]] QEL_EXPORT std::vector<Settlement> recent_settlements(std::string_view agent_id);

}  // namespace qel
