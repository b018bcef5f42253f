#include "agent_info_check.hpp"

#include <string>
#include <vector>

#include "common/records/agent_info_json.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

using Json = nlohmann::ordered_json;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// No raw control character; escapes only as the form allows them: the short
// ones, or \u00 and two lower-case hexadecimal digits.
void check_escaping(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    require(static_cast<unsigned char>(text[at]) >= 0x20, "no raw control character, no line break");
    if (text[at] != '\\') continue;
    require(++at < text.size(), "an escape is complete");
    if (std::string_view("\"\\bfnrt").find(text[at]) != std::string_view::npos) continue;
    require(
        text.substr(at, 3) == "u00" && at + 4 < text.size() && is_lower_hex(text[at + 3]) && is_lower_hex(text[at + 4]),
        "other control characters as \\u00 and lower-case hexadecimal digits");
    at += 4;
  }
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto member = object.begin(); member != object.end(); ++member) keys.push_back(member.key());
  return keys;
}

void check_machines(const Json& written, const std::vector<MachineHistoryEntry>& entries) {
  require(written.is_array() && written.size() == entries.size(), "every machine entry is written");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = written[i];
    require(entry.is_object() && keys_of(entry) == std::vector<std::string>{"name", "first_seen", "last_seen"},
            "a machine entry has its three keys in order");
    require(entry.at("name") == entries[i].name && entry.at("first_seen") == entries[i].first_seen &&
                entry.at("last_seen") == entries[i].last_seen,
            "a machine entry keeps its texts");
  }
}

void check_projects(const Json& written, const std::vector<ProjectHistoryEntry>& entries) {
  require(written.is_array() && written.size() == entries.size(), "every project entry is written");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    require(keys_of(written[i]) == std::vector<std::string>{"name", "branch", "first_seen", "last_seen"},
            "a project entry has its four keys in order");
    require(read_project_history_entry(written[i]) == entries[i], "a project entry reads back");
  }
}

}  // namespace

void check_written_record(const TrackedAgentInfo& info, std::string_view text) {
  check_escaping(text);
  const auto document = parse_json_unique_keys(text);
  require(document && document->is_object(), "the record is one JSON object");
  std::vector<std::string> expected_keys{"agent_id", "last_started", "last_machine_name"};
  if (info.last_project_name) expected_keys.emplace_back("last_project_name");
  expected_keys.insert(expected_keys.end(), {"machine_history", "project_history"});
  require(keys_of(*document) == expected_keys, "the record's keys come in order, last_project_name only when set");
  require(document->at("agent_id") == info.agent_id && document->at("last_started") == info.last_started &&
              document->at("last_machine_name") == info.last_machine_name,
          "the record keeps its texts");
  if (info.last_project_name) require(document->at("last_project_name") == *info.last_project_name, "and its project");
  check_machines(document->at("machine_history"), info.machine_history);
  check_projects(document->at("project_history"), info.project_history);
  require(document->dump() == text, "the text is compact");
}

}  // namespace qel::fuzz
