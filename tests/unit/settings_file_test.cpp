#include <gtest/gtest.h>

#include <functional>

#include "qel/sync_settings.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

TEST(InspectSettingsFile, NamesWhatALoadFindsInTheFile) {
  const struct {
    const char* name;
    const char* content;
    SettingsFileState state;
  } cases[] = {
      {"a record", R"({"sync":{"state":"enabled","remote_url":"r.git"}})", SettingsFileState::Readable},
      {"other members only", R"({"theme":"dark"})", SettingsFileState::Readable},
      {"an empty record", R"({"sync":{}})", SettingsFileState::Readable},
      {"not JSON", "{\"sync\":", SettingsFileState::NotAnObject},
      {"an array", "[1]", SettingsFileState::NotAnObject},
      {"empty", "", SettingsFileState::NotAnObject},
      {"a byte-order mark", "\xEF\xBB\xBF{}", SettingsFileState::NotAnObject},
      {"sync is null", R"({"sync":null})", SettingsFileState::RecordUnreadable},
      {"sync is text", R"({"sync":"enabled"})", SettingsFileState::RecordUnreadable},
      {"an unknown state", R"({"sync":{"state":"Enabled"}})", SettingsFileState::RecordUnreadable},
      {"a negative counter", R"({"sync":{"consecutive_failures":-1}})", SettingsFileState::RecordUnreadable},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempHome home;
    write_text(home.path() / "settings.json", row.content);
    const SettingsFileReport report = inspect_settings_file();
    EXPECT_EQ(report.state, row.state);
    EXPECT_FALSE(report.error);
  }
}

TEST(InspectSettingsFile, AMissingFileAndOneThatCannotBeRead) {
  TempHome home;
  EXPECT_EQ(inspect_settings_file().state, SettingsFileState::Missing);
  EXPECT_EQ(settings_file_problem(inspect_settings_file()), std::nullopt);
  // Root reads any file: a directory in its place cannot be read by anyone.
  fs::create_directory(home.path() / "settings.json");
  const SettingsFileReport report = inspect_settings_file();
  EXPECT_EQ(report.state, SettingsFileState::Unreadable);
  EXPECT_EQ(report.error, std::errc::is_a_directory);
}

// What stands in settings.json's place is named for what it is; a link to
// a file is read through, as people keep their settings in their dotfiles.
TEST(InspectSettingsFile, NamesWhatStandsInItsPlace) {
  const struct {
    const char* name;
    std::function<void(const fs::path& settings)> make;
    SettingsFileState state;
    SettingsEntry entry;
    std::optional<std::string> problem;
  } cases[] = {
      {"a link to a file",
       [](const fs::path& settings) {
         write_text(settings.parent_path() / "dotfiles" / "qel.json", R"({"sync":{"state":"enabled"}})");
         fs::create_symlink("dotfiles/qel.json", settings);
       },
       SettingsFileState::Readable, SettingsEntry::File, std::nullopt},
      {"a link to nothing", [](const fs::path& settings) { fs::create_symlink("dotfiles/qel.json", settings); },
       SettingsFileState::Unreadable, SettingsEntry::DanglingLink,
       "settings.json is a symbolic link to dotfiles/qel.json, which does not exist"},
      {"a directory", [](const fs::path& settings) { fs::create_directory(settings); }, SettingsFileState::Unreadable,
       SettingsEntry::Directory, "settings.json is a directory"},
      {"a loop",
       [](const fs::path& settings) {
         fs::create_symlink("other.json", settings);
         fs::create_symlink("settings.json", settings.parent_path() / "other.json");
       },
       SettingsFileState::Unreadable, SettingsEntry::LinkLoop,
       "settings.json is a symbolic link that leads back to itself (a loop)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    row.make(home.path() / "settings.json");
    const SettingsFileReport report = inspect_settings_file();
    EXPECT_EQ(report.state, row.state);
    EXPECT_EQ(report.entry, row.entry);
    EXPECT_EQ(settings_file_problem(report), row.problem);
  }
}

}  // namespace
}  // namespace qel::test
