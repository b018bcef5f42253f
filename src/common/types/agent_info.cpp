/*
 * Writes the agent record as JSON text and reads project history entries back from JSON text.
 * Writing fills an ordered object field by field, so the order of the assignments is the key order
 * of the output. Reading starts in parse_json_unique_keys, which swaps an object with a repeated
 * key for a binary value; the type checks of the later readers then turn it away like any other
 * wrong kind. legacy_project_history joins the two reading steps and answers unusable input with
 * an empty or shorter list, not an error.
 */
#include "common/types/agent_info_json.hpp"

#include <array>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/platform/text.hpp"
#include "common/types/json_text.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

Json to_json(const MachineHistoryEntry& entry) {
  Json object = Json::object();
  object["name"] = entry.name;
  object["first_seen"] = entry.first_seen;
  object["last_seen"] = entry.last_seen;
  return object;
}

Json to_json(const ProjectHistoryEntry& entry) {
  Json object = Json::object();
  object["name"] = entry.name;
  object["branch"] = entry.branch;
  object["first_seen"] = entry.first_seen;
  object["last_seen"] = entry.last_seen;
  return object;
}

template <typename Entry>
Json to_json_array(const std::vector<Entry>& entries) {
  Json array = Json::array();
  for (const Entry& entry : entries) array.push_back(to_json(entry));
  return array;
}

// The keys seen so far in one object that is being parsed.
struct OpenObject {
  std::set<std::string, std::less<>> keys;
  bool repeated = false;
};

}  // namespace

std::optional<std::string> to_json_text(const TrackedAgentInfo& info) {
  Json object = Json::object();
  object["agent_id"] = info.agent_id;
  object["last_started"] = info.last_started;
  object["last_machine_name"] = info.last_machine_name;
  if (info.last_project_name) object["last_project_name"] = *info.last_project_name;
  object["machine_history"] = to_json_array(info.machine_history);
  object["project_history"] = to_json_array(info.project_history);
  // Only dump() checks the encoding of the strings; filling the object above accepts any bytes, so
  // the try needs to cover nothing more.
  try {
    return object.dump();
  } catch (const Json::type_error&) {  // a text that is not valid UTF-8
    return std::nullopt;
  }
}

std::optional<Json> parse_json_unique_keys(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  // A stack with the innermost open object at the back. In {"a":{"a":1}} the inner "a" goes into a
  // second set, so it does not count as repeated.
  std::vector<OpenObject> open;
  const Json::parser_callback_t note_repeated_keys = [&open](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::key:
        if (!open.back().keys.insert(parsed.get_ref<const std::string&>()).second) open.back().repeated = true;
        break;
      case Json::parse_event_t::object_end:
        // Only at object_end does `parsed` hold the finished object, so the flag waits until here.
        // For {"a":1,"a":2} the second insert fails and the whole object is replaced, while an
        // enclosing object stays an object.
        if (open.back().repeated) parsed = Json::binary({});
        open.pop_back();
        break;
      default: break;
    }
    return true;
  };
  return parse_bounded_json(text, note_repeated_keys);
}

std::optional<ProjectHistoryEntry> read_project_history_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  static constexpr std::array<std::pair<const char*, std::string ProjectHistoryEntry::*>, 4> kFields{{
      {"name", &ProjectHistoryEntry::name},
      {"branch", &ProjectHistoryEntry::branch},
      {"first_seen", &ProjectHistoryEntry::first_seen},
      {"last_seen", &ProjectHistoryEntry::last_seen},
  }};
  ProjectHistoryEntry entry;
  for (const auto& [key, field] : kFields) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    entry.*field = found->get<std::string>();
  }
  return entry;
}

std::vector<ProjectHistoryEntry> legacy_project_history(std::string_view owlery_info_text, const std::string& seen) {
  const auto document = parse_json_unique_keys(owlery_info_text);
  if (!document || !document->is_object()) return {};
  const auto history = document->find("project_history");
  if (history == document->end() || !history->is_array()) return {};
  std::vector<ProjectHistoryEntry> entries;
  for (const auto& element : *history) {
    // A bare string gives only a name, so the branch stays empty and `seen` fills both times. An
    // element that is neither a string nor a complete entry is skipped, and the rest keep their
    // order.
    if (element.is_string()) {
      entries.push_back({element.get<std::string>(), "", seen, seen});
    } else if (auto entry = read_project_history_entry(element)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace qel
