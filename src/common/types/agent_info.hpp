// The per-agent info record kept as info.json in the agent's worktree, and
// its compact JSON form. The record is only ever written; of its parts only a
// project history entry is read back, from the older owlery info file.
//
//   auto document = qel::parse_json_unique_keys(text);
//   if (document && document->is_object()) { ... read_project_history_entry(element) ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
[[nodiscard]] std::optional<std::string> to_json_text(const TrackedAgentInfo& info);

// Parses JSON text into members kept in file order. Nothing when the text
// is not valid UTF-8 JSON. An object that names a key more than once comes
// back as an empty binary value instead: JSON text never yields one, so the
// readers here reject it as a value of the wrong kind, where the parser alone
// would silently keep only one of the repeated values.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_json_unique_keys(std::string_view text);

// A project history entry from one value of a document parsed above: an
// object with "name", "branch", "first_seen" and "last_seen", each once and
// each a string, in any order; other keys are ignored. Nothing when the value
// is anything else.
[[nodiscard]] std::optional<ProjectHistoryEntry> read_project_history_entry(const nlohmann::ordered_json& value);

}  // namespace qel
