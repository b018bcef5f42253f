// Reading an agent's info record back from its worktree.
#include "qel/tracked.hpp"

#include <optional>
#include <string_view>

#include "common/platform/file.hpp"
#include "qel/home.hpp"

namespace qel {

std::optional<TrackedAgentInfo> read_agent_info(std::string_view agent_id) {
  // A valid id keeps the path inside the tracked root.
  if (!is_valid_id(agent_id)) return std::nullopt;
  const auto text = platform::read_file(tracked_agent_info_path(agent_id));
  if (!text) return std::nullopt;
  return parse_agent_info(*text);
}

}  // namespace qel
