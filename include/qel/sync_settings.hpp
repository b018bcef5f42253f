// The sync settings: the user's opt-in to pushing agent commits to a remote,
// and the record of how that pushing has fared. Stored as the member "sync"
// of the home's settings.json, a file other features share: a save rewrites
// only that member and keeps every other top-level member in place.
//
// Defined in src/common/home/sync_settings.cpp; parse_sync_state and
// to_string(SyncState) in sync_settings_json.cpp, with the JSON form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qel/export.hpp"

namespace qel {

enum class SyncState { Unset, Enabled, Declined, RemindLater, Failing };

// "unset", "enabled", "declined", "remind-later", "failing".
[[nodiscard]] QEL_EXPORT std::string_view to_string(SyncState state) noexcept;
[[nodiscard]] QEL_EXPORT std::optional<SyncState> parse_sync_state(std::string_view text) noexcept;

struct SyncSettings {
  SyncState state = SyncState::Unset;
  std::optional<std::string> remote_url;
  std::optional<std::string> last_prompted_ts;
  std::optional<std::string> remind_after_ts;
  std::optional<std::string> acked_ts;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t recovered_aborts = 0;
  std::optional<std::string> last_failure_ts;
  std::optional<std::string> last_failure_reason;
  std::optional<std::string> next_retry_after_ts;

  friend bool operator==(const SyncSettings&, const SyncSettings&) = default;
};

// The stored record, or the default record when the file is missing,
// unreadable, not a JSON object, or holds an unreadable "sync" member.
[[nodiscard]] QEL_EXPORT SyncSettings load_sync_settings();

// Stores `settings` as the "sync" member of settings.json, replacing the
// file atomically (see write_atomic), readable by its owner only: it holds
// remote_url as given, credentials included (POSIX mode 0600, or less when
// the owner took permissions away). A settings.json.bak it writes never has
// wider permissions than settings.json. Errors: a settings.json that exists
// but cannot be read (it is left untouched), or the write of the file.
[[nodiscard]] QEL_EXPORT std::error_code save_sync_settings(const SyncSettings& settings);

// What settings.json holds, as a load finds it.
enum class SettingsFileState {
  Missing,           // no file: every load gives the default record
  Unreadable,        // the file exists but cannot be read; saves fail until it can
  NotAnObject,       // not a JSON object: loads give the default record, and the
                     // next save keeps the old bytes in settings.json.bak
  RecordUnreadable,  // "sync" is not a record of the right form (a member of the
                     // wrong type, an unknown state): loads give the default record
  Readable,          // a JSON object, and its "sync" member (if any) a record
};

// "missing", "unreadable", "not-an-object", "record-unreadable", "readable".
[[nodiscard]] QEL_EXPORT std::string_view to_string(SettingsFileState state) noexcept;

// What stands where settings.json belongs, when it cannot be read.
enum class SettingsEntry {
  File,          // a file (or a link to one): the system's reason says why it cannot be read
  Directory,     // a directory
  DanglingLink,  // a symbolic link to nothing: the file it names does not exist
  LinkLoop,      // symbolic links that lead back to themselves
};

struct SettingsFileReport {
  SettingsFileState state = SettingsFileState::Missing;
  std::error_code error;                      // Unreadable: the system's reason
  SettingsEntry entry = SettingsEntry::File;  // Unreadable: what is there
  std::filesystem::path link_target;          // DanglingLink: what the link names, as it names it
};

// Why sync is off whatever settings.json was meant to say, in words, naming
// what is there: "settings.json is a directory", "settings.json is a
// symbolic link to /x/settings.json, which does not exist", "settings.json
// is not a JSON object"; nothing when it is readable or missing.
[[nodiscard]] QEL_EXPORT std::optional<std::string> settings_file_problem(const SettingsFileReport& report);

// Reads settings.json afresh and says which of the states above it is in.
[[nodiscard]] QEL_EXPORT SettingsFileReport inspect_settings_file();

}  // namespace qel
