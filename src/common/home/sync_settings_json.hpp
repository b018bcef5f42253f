// The settings file's text and the sync record in it, without the file: what
// a load reads from the text, and the text a save writes over it. The store
// (qel/sync_settings.hpp) reads and writes the file around these.
//
//   SyncSettings settings = qel::sync_settings_from_text(text);
//   SettingsText saved = qel::settings_text_with(text, settings);
#pragma once

#include <string>
#include <string_view>

#include "qel/sync_settings.hpp"

namespace qel {

// Where a save keeps the old text it drops (drops_old_text below), beside
// settings.json.
inline constexpr std::string_view kSettingsBackupName = "settings.json.bak";

// The record in the "sync" member of a settings file's text; the default
// record when the text is not a JSON object (a byte-order mark counts as
// not JSON, as does nesting deeper than kMaxJsonDepth), has no "sync" object
// or holds a member of the wrong form in it.
[[nodiscard]] SyncSettings sync_settings_from_text(std::string_view text);

// Which of the states of an existing file (qel/sync_settings.hpp) the text
// is in: NotAnObject, RecordUnreadable or Readable.
[[nodiscard]] SettingsFileState settings_text_state(std::string_view text);

// A settings file's text after a save of a record.
struct SettingsText {
  std::string text;  // the whole new file: indented JSON, no final line break
  // The old text held something (not only white space) that is not a JSON
  // object: the new text does not keep it, so the caller keeps it elsewhere.
  bool drops_old_text = false;
};

// `old_text` (empty for a file that does not exist) with its "sync" member
// replaced by `settings`, or added after the last member; every other member
// keeps its value and its place. Text of the record that is not valid UTF-8
// is written with U+FFFD in its place.
[[nodiscard]] SettingsText settings_text_with(std::string_view old_text, const SyncSettings& settings);

}  // namespace qel
