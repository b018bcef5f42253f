#include <gtest/gtest.h>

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
  // Root reads any file: a directory in its place cannot be read by anyone.
  fs::create_directory(home.path() / "settings.json");
  const SettingsFileReport report = inspect_settings_file();
  EXPECT_EQ(report.state, SettingsFileState::Unreadable);
  EXPECT_EQ(report.error, std::errc::is_a_directory);
}

}  // namespace
}  // namespace qel::test
