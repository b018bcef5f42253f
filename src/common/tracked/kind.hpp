// Where a worktree of each kind lies and which branch it is on: agents under
// the tracked root's `agents` on "a-<id>", projects under `projects` on
// "p-<id>".
#pragma once

#include <filesystem>
#include <optional>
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

// The entity whose branch is `branch`, when it is one of the kinds' ("a-" or
// "p-" and a valid id).
struct BranchOwner {
  TrackedKind kind;
  std::string id;
};
inline std::optional<BranchOwner> owner_of_branch(std::string_view branch) {
  for (const TrackedKind kind : {TrackedKind::Agent, TrackedKind::Project}) {
    const std::string prefix = branch_name(kind, "");
    if (branch.starts_with(prefix) && is_valid_id(branch.substr(prefix.size()))) {
      return BranchOwner{kind, std::string(branch.substr(prefix.size()))};
    }
  }
  return std::nullopt;
}

// Creates nothing: the tracked root may not exist yet.
inline std::filesystem::path worktree_path(TrackedKind kind, std::string_view id) {
  return layout::tracked_root() / kind_directory(kind) / platform::path_from_text(id);
}

}  // namespace qel
