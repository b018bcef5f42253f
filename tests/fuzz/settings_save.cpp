// The sync settings save over any settings file text, with a record made of
// the rest of the input. The result is a JSON object whose "sync" member
// loads back as the record (texts that are not UTF-8 with U+FFFD in place);
// when the old text was a JSON object every other member keeps its value and
// place, and "sync" its place or the last one; otherwise the old text is
// reported dropped, unless it was only white space.
//
// Input: the old file text, then NUL-separated parts: the state (its first
// byte), the two counters (up to four bytes each, most significant first),
// and the texts of the optional members in record order, each present when
// its part is not empty.
#include <array>
#include <optional>

#include "common/home/sync_settings_json.hpp"
#include "common/platform/text.hpp"
#include "common/records/json_text.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

using Json = nlohmann::ordered_json;

constexpr SyncState kStates[] = {SyncState::Unset, SyncState::Enabled, SyncState::Declined, SyncState::RemindLater,
                                 SyncState::Failing};

// The optional text members of a record, in record order.
std::array<std::optional<std::string>*, 7> optional_texts(SyncSettings& settings) {
  return {&settings.remote_url,      &settings.last_prompted_ts,    &settings.remind_after_ts,    &settings.acked_ts,
          &settings.last_failure_ts, &settings.last_failure_reason, &settings.next_retry_after_ts};
}

// Up to four bytes, most significant first.
std::uint32_t counter(std::string_view part) {
  std::uint32_t value = 0;
  for (const char byte : part.substr(0, sizeof value)) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

SyncSettings record_from(PartReader& parts) {
  SyncSettings settings;
  const std::string_view state = parts.next();
  settings.state = state.empty() ? SyncState::Unset : kStates[static_cast<unsigned char>(state[0]) % 5];
  settings.consecutive_failures = counter(parts.next());
  settings.recovered_aborts = counter(parts.next());
  for (auto* member : optional_texts(settings)) {
    const std::string_view part = parts.next();
    if (!part.empty()) *member = std::string(part);
  }
  return settings;
}

// The record as a load finds it after a save: texts made valid UTF-8.
SyncSettings as_saved(SyncSettings settings) {
  for (auto* member : optional_texts(settings)) {
    if (*member) *member = platform::decode_lossy(**member);
  }
  return settings;
}

// The old text's object, as the save reads it.
std::optional<Json> old_object(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto document = parse_bounded_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

void check_members_kept(const Json& before, const Json& after) {
  auto kept = after.begin();
  for (auto old = before.begin(); old != before.end(); ++old, ++kept) {
    require(kept != after.end() && kept.key() == old.key(), "every old member keeps its place");
    if (old.key() != "sync") require(kept.value() == old.value(), "every other member keeps its value");
  }
  if (!before.contains("sync")) {
    require(kept != after.end() && kept.key() == "sync", "a new \"sync\" comes last");
    ++kept;
  }
  require(kept == after.end(), "no member is added but \"sync\"");
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel;
  using namespace qel::fuzz;
  PartReader parts(as_text(data, size));
  const std::string_view old_text = parts.next();
  const SyncSettings settings = record_from(parts);

  const SettingsText saved = settings_text_with(old_text, settings);
  const auto document = parse_bounded_json(saved.text);
  require(document && document->is_object(), "the saved text is a JSON object");
  require(sync_settings_from_text(saved.text) == as_saved(settings), "the record loads back");
  const auto before = old_object(old_text);
  const bool only_white_space = old_text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  require(saved.drops_old_text == (!before && !only_white_space), "only old text that is not an object is dropped");
  check_members_kept(before.value_or(Json::object()), *document);
  return 0;
}
