// settings.json as one JSON object whose top-level members belong to
// different features (the sync settings, the secret guard's settings). A
// store reads its own member from the text and, to save, replaces that
// member alone: every other member keeps its value and its place.
//
//   auto document = qel::settings_object(text);
//   SettingsText saved = qel::settings_text_with_member(text, "sync", record_json);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel {

// Where a save keeps the old text it drops (drops_old_text below), beside
// settings.json.
inline constexpr std::string_view kSettingsBackupName = "settings.json.bak";

// The settings file's top-level object, or nothing when the text does not
// hold one. A byte-order mark makes the text unreadable, although the JSON
// parser would skip it, and so does nesting deeper than kMaxJsonDepth.
[[nodiscard]] std::optional<nlohmann::ordered_json> settings_object(std::string_view text);

// A settings file's text after a save of one member.
struct SettingsText {
  std::string text;  // the whole new file: indented JSON, no final line break
  // The old text held something (not only white space) that is not a JSON
  // object: the new text does not keep it, so the caller keeps it elsewhere.
  bool drops_old_text = false;
};

// `old_text` (empty for a file that does not exist) with its member `key`
// replaced by `member`, or added after the last member; every other member
// keeps its value and its place. Text that is not valid UTF-8 is written
// with U+FFFD in its place.
[[nodiscard]] SettingsText settings_text_with_member(std::string_view old_text, std::string_view key,
                                                     nlohmann::ordered_json member);

}  // namespace qel
