#include "qel/sync_settings.hpp"

#include <string>

#include "common/home/layout.hpp"
#include "common/home/settings_file.hpp"
#include "common/home/sync_settings_json.hpp"
#include "common/home/sync_settings_update.hpp"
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
  const auto old_text = settings_text_for_save(path);
  if (!old_text) return old_text.error();
  return write_settings_text(path, *old_text, settings_text_with(*old_text, settings));
}

SyncSettingsUpdate update_sync_settings(const std::function<void(SyncSettings&)>& change) {
  const fs::path path = settings_path();
  const auto old_text = settings_text_for_save(path);
  SyncSettingsUpdate update{old_text ? sync_settings_from_text(*old_text) : SyncSettings{}, {}};
  change(update.record);
  update.error =
      old_text ? write_settings_text(path, *old_text, settings_text_with(*old_text, update.record)) : old_text.error();
  return update;
}

}  // namespace qel
