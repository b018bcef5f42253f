#include "common/home/sync_settings_json.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<SyncState, std::string_view>, 5> kStateTexts{{
    {SyncState::Unset, "unset"},
    {SyncState::Enabled, "enabled"},
    {SyncState::Declined, "declined"},
    {SyncState::RemindLater, "remind-later"},
    {SyncState::Failing, "failing"},
}};

// Reads the members of a "sync" object. A member of the wrong form marks the
// whole record unreadable: none of its members survive.
class RecordReader {
 public:
  explicit RecordReader(const Json& record) : record_(record) {}

  // Optional text: missing and null are absent.
  std::optional<std::string> text(const char* key) {
    const auto found = record_.find(key);
    if (found == record_.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return fail<std::optional<std::string>>();
    return found->get<std::string>();
  }

  // A counter: missing is 0; only a non-negative integer that fits in 32
  // bits is one (1.0, -1 and null are not).
  std::uint32_t counter(const char* key) {
    const auto found = record_.find(key);
    if (found == record_.end()) return 0;
    if (!found->is_number_unsigned()) return fail<std::uint32_t>();
    const auto value = found->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return fail<std::uint32_t>();
    return static_cast<std::uint32_t>(value);
  }

  // The state: missing is unset; anything but one of the five texts is wrong.
  SyncState state() {
    const auto found = record_.find("state");
    if (found == record_.end()) return SyncState::Unset;
    if (!found->is_string()) return fail<SyncState>();
    auto state = parse_sync_state(found->get_ref<const std::string&>());
    return state ? *state : fail<SyncState>();
  }

  [[nodiscard]] bool readable() const noexcept { return readable_; }

 private:
  template <class T>
  T fail() {
    readable_ = false;
    return T{};
  }

  const Json& record_;
  bool readable_ = true;
};

// The record in a "sync" object, or nothing when it is unreadable.
std::optional<SyncSettings> read_record(const Json& record) {
  RecordReader reader(record);
  SyncSettings settings;
  settings.state = reader.state();
  settings.remote_url = reader.text("remote_url");
  settings.last_prompted_ts = reader.text("last_prompted_ts");
  settings.remind_after_ts = reader.text("remind_after_ts");
  settings.acked_ts = reader.text("acked_ts");
  settings.consecutive_failures = reader.counter("consecutive_failures");
  settings.recovered_aborts = reader.counter("recovered_aborts");
  settings.last_failure_ts = reader.text("last_failure_ts");
  settings.last_failure_reason = reader.text("last_failure_reason");
  settings.next_retry_after_ts = reader.text("next_retry_after_ts");
  if (!reader.readable()) return std::nullopt;
  return settings;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The record as a JSON object: all ten keys in their fixed order, absent
// members as null.
Json to_json(const SyncSettings& settings) {
  Json record = Json::object();
  record["state"] = std::string(to_string(settings.state));
  record["remote_url"] = optional_text(settings.remote_url);
  record["last_prompted_ts"] = optional_text(settings.last_prompted_ts);
  record["remind_after_ts"] = optional_text(settings.remind_after_ts);
  record["acked_ts"] = optional_text(settings.acked_ts);
  record["consecutive_failures"] = settings.consecutive_failures;
  record["recovered_aborts"] = settings.recovered_aborts;
  record["last_failure_ts"] = optional_text(settings.last_failure_ts);
  record["last_failure_reason"] = optional_text(settings.last_failure_reason);
  record["next_retry_after_ts"] = optional_text(settings.next_retry_after_ts);
  return record;
}

}  // namespace

std::string_view to_string(SyncState state) noexcept {
  for (const auto& [value, text] : kStateTexts) {
    if (value == state) return text;
  }
  return "unset";
}

std::optional<SyncState> parse_sync_state(std::string_view text) noexcept {
  for (const auto& [value, name] : kStateTexts) {
    if (name == text) return value;
  }
  return std::nullopt;
}

SyncSettings sync_settings_from_text(std::string_view text) {
  const auto document = settings_object(text);
  if (!document) return {};
  const auto sync = document->find("sync");
  if (sync == document->end() || !sync->is_object()) return {};
  return read_record(*sync).value_or(SyncSettings{});
}

SettingsFileState settings_text_state(std::string_view text) {
  const auto document = settings_object(text);
  if (!document) return SettingsFileState::NotAnObject;
  const auto sync = document->find("sync");
  if (sync != document->end() && (!sync->is_object() || !read_record(*sync))) {
    return SettingsFileState::RecordUnreadable;
  }
  return SettingsFileState::Readable;
}

SettingsText settings_text_with(std::string_view old_text, const SyncSettings& settings) {
  return settings_text_with_member(old_text, "sync", to_json(settings));
}

}  // namespace qel
