#include "qel/sync_settings.hpp"

#include <string>

#include "common/home/layout.hpp"
#include "common/home/settings_file.hpp"
#include "common/home/sync_settings_json.hpp"
#include "common/home/sync_settings_update.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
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
  const fs::path path = layout::settings_file();
  const auto text = platform::read_file(path);
  if (text) return {.state = settings_text_state(*text)};
  SettingsFileReport report{.state = SettingsFileState::Unreadable, .error = text.error()};
  if (text.error() == std::errc::no_such_file_or_directory) {
    // A link whose file is gone (settings kept in dotfiles not there yet)
    // reads as no file, but the settings it meant are not the defaults.
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return {.state = SettingsFileState::Missing};
    report.entry = SettingsEntry::DanglingLink;
    report.link_target = fs::read_symlink(path, error);
  } else if (text.error() == std::errc::is_a_directory) {
    report.entry = SettingsEntry::Directory;
  } else if (text.error() == std::errc::too_many_symbolic_link_levels) {
    report.entry = SettingsEntry::LinkLoop;
  }
  return report;
}

std::optional<std::string> settings_file_problem(const SettingsFileReport& report) {
  switch (report.state) {
    case SettingsFileState::Unreadable: break;
    case SettingsFileState::NotAnObject: return "settings.json is not a JSON object";
    case SettingsFileState::RecordUnreadable: return "the \"sync\" member of settings.json is not a sync record";
    case SettingsFileState::Missing:
    case SettingsFileState::Readable: return std::nullopt;
  }
  switch (report.entry) {
    case SettingsEntry::Directory: return "settings.json is a directory";
    case SettingsEntry::DanglingLink:
      return "settings.json is a symbolic link to " + platform::path_to_text(report.link_target) +
             ", which does not exist";
    case SettingsEntry::LinkLoop: return "settings.json is a symbolic link that leads back to itself (a loop)";
    case SettingsEntry::File: break;
  }
  return "settings.json cannot be read (" + report.error.message() + ")";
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
