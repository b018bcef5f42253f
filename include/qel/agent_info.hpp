// The per-agent info record kept as info.json in the agent's worktree, and
// its compact JSON form, written by `to_json_text` and read back by
// `parse_agent_info`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"

namespace qel {

struct MachineHistoryEntry {
  std::string name;
  std::string first_seen;
  std::string last_seen;
  friend bool operator==(const MachineHistoryEntry&, const MachineHistoryEntry&) = default;
};

struct ProjectHistoryEntry {
  std::string name;
  std::string branch;  // empty when no branch was recorded
  std::string first_seen;
  std::string last_seen;
  friend bool operator==(const ProjectHistoryEntry&, const ProjectHistoryEntry&) = default;
};

struct TrackedAgentInfo {
  std::string agent_id;
  std::string last_started;
  std::string last_machine_name;
  std::optional<std::string> last_project_name;
  std::vector<MachineHistoryEntry> machine_history;
  std::vector<ProjectHistoryEntry> project_history;
  friend bool operator==(const TrackedAgentInfo&, const TrackedAgentInfo&) = default;
};

// The record as one line of compact JSON, keys in declaration order,
// last_project_name left out when absent; no line feed at the end. Control
// characters are escaped (\b \t \n \f \r, else \u00xx in lower case); the
// solidus and non-ASCII characters are written as they are, in UTF-8.
// Nothing when a text of the record is not valid UTF-8, which no record the
// library builds contains: such a record has no faithful JSON form.
[[nodiscard]] QEL_EXPORT std::optional<std::string> to_json_text(const TrackedAgentInfo& info);

// The record from JSON text: one object with the members that `to_json_text`
// writes, in any order, each named once. agent_id, last_started and
// last_machine_name are strings; last_project_name, when present, a string;
// machine_history and project_history arrays of entry objects whose members
// (name, first_seen, last_seen; for a project also branch) are all strings.
// Other members are ignored. Nothing when the text is not valid UTF-8 JSON
// or breaks one of these rules. Every text `to_json_text` writes reads back
// as the record it was written from.
[[nodiscard]] QEL_EXPORT std::optional<TrackedAgentInfo> parse_agent_info(std::string_view text);

}  // namespace qel
