#include "qel/sync_settings.hpp"

#include <cstdio>
#include <string>

#include "common/owlery/layout.hpp"
#include "common/owlery/sync_settings_json.hpp"
#include "common/platform/file.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;

SyncSettings load_sync_settings() {
  const auto text = platform::read_file(layout::settings_file());
  if (!text) return {};
  return sync_settings_from_text(*text);
}

std::string_view to_string(SettingsFileState state) noexcept {
  switch (state) {
    case SettingsFileState::Missing: return "missing";
    case SettingsFileState::Unreadable: return "unreadable";
    case SettingsFileState::NotAnObject: return "not-an-object";
    case SettingsFileState::RecordUnreadable: return "record-unreadable";
    case SettingsFileState::Readable: return "readable";
  }
  return "unreadable";
}

SettingsFileReport inspect_settings_file() {
  const auto text = platform::read_file(layout::settings_file());
  if (!text && text.error() == std::errc::no_such_file_or_directory) return {SettingsFileState::Missing, {}};
  if (!text) return {SettingsFileState::Unreadable, text.error()};
  return {settings_text_state(*text), {}};
}

std::error_code save_sync_settings(const SyncSettings& settings) {
  const fs::path path = settings_path();
  // A file that exists but cannot be read is never replaced: its content is
  // unknown, and other features' members may be in it.
  auto old = platform::read_file(path);
  if (!old && old.error() != std::errc::no_such_file_or_directory) return old.error();
  const std::string old_text = old.value_or(std::string());
  const SettingsText saved = settings_text_with(old_text, settings);
  // A file that held something other than an object (a typo, a byte-order
  // mark, an array, nesting too deep to read) is about to be replaced, so its
  // bytes are kept beside it first; when they cannot be kept, the save stops
  // with that error rather than lose them.
  if (saved.drops_old_text) {
    if (auto error = write_atomic(path.parent_path() / kSettingsBackupName, old_text)) return error;
    std::fputs("WARNING: settings.json was not a JSON object; kept its old content in settings.json.bak\n", stderr);
  }
  // Replaced by a rename: a torn write would make the next load fall back
  // to defaults and the next save drop every other member of the file.
  return write_atomic(path, saved.text);
}

}  // namespace qel
