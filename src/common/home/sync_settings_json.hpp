// The settings file's text and the sync record in it, without the file: what
// a load reads from the text, and the text a save writes over it. The store
// (qel/sync_settings.hpp) reads and writes the file around these.
//
//   SyncSettings settings = qel::sync_settings_from_text(text);
//   SettingsText saved = qel::settings_text_with(text, settings);
#pragma once

#include <string>
#include <string_view>

#include "common/home/settings_document.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// The record in the "sync" member of a settings file's text; the default
// record when the text is not a JSON object (a byte-order mark counts as
// not JSON, as does nesting deeper than kMaxJsonDepth), has no "sync" object
// or holds a member of the wrong form in it.
[[nodiscard]] SyncSettings sync_settings_from_text(std::string_view text);

// Which of the states of an existing file (qel/sync_settings.hpp) the text
// is in: NotAnObject, RecordUnreadable or Readable.
[[nodiscard]] SettingsFileState settings_text_state(std::string_view text);

// `old_text` (empty for a file that does not exist) with its "sync" member
// replaced by `settings` (see settings_text_with_member).
[[nodiscard]] SettingsText settings_text_with(std::string_view old_text, const SyncSettings& settings);

}  // namespace qel
