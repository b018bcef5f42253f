#include "common/records/agent_info_json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/platform/text.hpp"
#include "common/records/json_text.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// The text members of a record, each named by its key in JSON.
template <typename Record, std::size_t N>
using StringFields = std::array<std::pair<const char*, std::string Record::*>, N>;

constexpr StringFields<TrackedAgentInfo, 3> kAgentFields{{
    {"agent_id", &TrackedAgentInfo::agent_id},
    {"last_started", &TrackedAgentInfo::last_started},
    {"last_machine_name", &TrackedAgentInfo::last_machine_name},
}};
constexpr StringFields<MachineHistoryEntry, 3> kMachineFields{{
    {"name", &MachineHistoryEntry::name},
    {"first_seen", &MachineHistoryEntry::first_seen},
    {"last_seen", &MachineHistoryEntry::last_seen},
}};
constexpr StringFields<ProjectHistoryEntry, 4> kProjectFields{{
    {"name", &ProjectHistoryEntry::name},
    {"branch", &ProjectHistoryEntry::branch},
    {"first_seen", &ProjectHistoryEntry::first_seen},
    {"last_seen", &ProjectHistoryEntry::last_seen},
}};

// Sets the member of `object` under each key of `fields` to that text of
// `record`, in the order of `fields`.
template <typename Record, std::size_t N>
void write_strings(Json& object, const StringFields<Record, N>& fields, const Record& record) {
  for (const auto& [key, field] : fields) object[key] = record.*field;
}

template <typename Entry, std::size_t N>
Json to_json_array(const std::vector<Entry>& entries, const StringFields<Entry, N>& fields) {
  Json array = Json::array();
  for (const Entry& entry : entries) {
    Json object = Json::object();
    write_strings(object, fields, entry);
    array.push_back(std::move(object));
  }
  return array;
}

// The keys seen so far in one object that is being parsed.
struct OpenObject {
  std::set<std::string, std::less<>> keys;
  bool repeated = false;
};

// Sets each of `fields` of `record` from the member of `object` under its
// key. False when a member is missing or not a string.
template <typename Record, std::size_t N>
bool read_strings(const Json& object, const StringFields<Record, N>& fields, Record& record) {
  for (const auto& [key, field] : fields) {
    const Json::const_iterator found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    record.*field = found->get<std::string>();
  }
  return true;
}

// An entry from a value that must be an object holding every one of `fields`.
template <typename Entry, std::size_t N>
std::optional<Entry> read_entry(const Json& value, const StringFields<Entry, N>& fields) {
  if (!value.is_object()) return std::nullopt;
  Entry entry;
  if (!read_strings(value, fields, entry)) return std::nullopt;
  return entry;
}

// The member `key` of `object`, an array of entries; nothing when it is
// missing, not an array, or holds anything but such entries.
template <typename Entry, std::size_t N>
std::optional<std::vector<Entry>> read_entries(const Json& object, const char* key,
                                               const StringFields<Entry, N>& fields) {
  const Json::const_iterator found = object.find(key);
  if (found == object.end() || !found->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  for (const Json& element : *found) {
    auto entry = read_entry(element, fields);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::optional<std::string> to_json_text(const TrackedAgentInfo& info) {
  Json object = Json::object();
  write_strings(object, kAgentFields, info);
  if (info.last_project_name) object["last_project_name"] = *info.last_project_name;
  object["machine_history"] = to_json_array(info.machine_history, kMachineFields);
  object["project_history"] = to_json_array(info.project_history, kProjectFields);
  try {
    return object.dump();
  } catch (const Json::type_error&) {  // a text that is not valid UTF-8
    return std::nullopt;
  }
}

std::optional<Json> parse_json_unique_keys(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  std::vector<OpenObject> open;
  const Json::parser_callback_t note_repeated_keys = [&open](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::key:
        if (!open.back().keys.insert(parsed.get_ref<const std::string&>()).second) open.back().repeated = true;
        break;
      case Json::parse_event_t::object_end:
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
  return read_entry(value, kProjectFields);
}

std::optional<TrackedAgentInfo> parse_agent_info(std::string_view text) {
  const auto document = parse_json_unique_keys(text);
  if (!document || !document->is_object()) return std::nullopt;
  TrackedAgentInfo info;
  if (!read_strings(*document, kAgentFields, info)) return std::nullopt;
  if (const auto last = document->find("last_project_name"); last != document->end()) {
    if (!last->is_string()) return std::nullopt;
    info.last_project_name = last->get<std::string>();
  }
  auto machines = read_entries(*document, "machine_history", kMachineFields);
  auto projects = read_entries(*document, "project_history", kProjectFields);
  if (!machines || !projects) return std::nullopt;
  info.machine_history = std::move(*machines);
  info.project_history = std::move(*projects);
  return info;
}

std::vector<ProjectHistoryEntry> legacy_project_history(std::string_view owlery_info_text, const std::string& seen) {
  const auto document = parse_json_unique_keys(owlery_info_text);
  if (!document || !document->is_object()) return {};
  const auto history = document->find("project_history");
  if (history == document->end() || !history->is_array()) return {};
  std::vector<ProjectHistoryEntry> entries;
  for (const auto& element : *history) {
    if (element.is_string()) {
      entries.push_back({element.get<std::string>(), "", seen, seen});
    } else if (auto entry = read_project_history_entry(element)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace qel
