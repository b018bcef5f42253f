// What a sync settled where this machine's version of a file and the
// remote's could not both be kept: which file, how they clashed, which side
// stands, and the commit that holds the version that does not.
#pragma once

#include <string>
#include <string_view>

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
  friend bool operator==(const Settlement&, const Settlement&) = default;
};

// "lines", "binary", "deleted", "added", "file-or-directory".
[[nodiscard]] QEL_EXPORT std::string_view settlement_kind_name(SettlementKind kind) noexcept;
// "local", "remote".
[[nodiscard]] QEL_EXPORT std::string_view settled_side_name(SettledSide side) noexcept;

}  // namespace qel
