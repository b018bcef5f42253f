// Where a worktree of each kind lies and which branch it is on: agents under
// the tracked root's `agents` on "a-<id>", projects under `projects` on
// "p-<id>".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/home/layout.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"

namespace qel {

inline std::string_view kind_directory(TrackedKind kind) { return kind == TrackedKind::Agent ? "agents" : "projects"; }

inline std::string branch_name(TrackedKind kind, std::string_view id) {
  return std::string(kind == TrackedKind::Agent ? "a-" : "p-") + std::string(id);
}

// Creates nothing: the tracked root may not exist yet.
inline std::filesystem::path worktree_path(TrackedKind kind, std::string_view id) {
  return layout::tracked_root() / kind_directory(kind) / platform::path_from_text(id);
}

}  // namespace qel
