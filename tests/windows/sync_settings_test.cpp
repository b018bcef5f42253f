// The sync settings file on Windows: Windows paths as remote URLs, bytes
// written without line-end translation, and a save that replaces the file.
#include <gtest/gtest.h>

#include "common/platform/file.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

// Checks both directions: the exact line in the file, then that loading gives back equal settings.
// In JSON each backslash is written as two, so a share's leading pair becomes four.
TEST(WindowsSyncSettings, RemoteUrlsRoundTripThroughTheFile) {
  const struct {
    const char* name;
    std::string url;
    // Includes the four-space indent and the comma. The non-ASCII row is an ordinary literal
    // because a raw one would not turn \xC3 into a byte.
    std::string written;  // the remote_url line in the file
  } cases[] = {
      {"Windows path: every backslash doubled", "C:\\users\\root\\Temp\\x\\fake-remote.git",
       R"(    "remote_url": "C:\\users\\root\\Temp\\x\\fake-remote.git",)"},
      {"forward slashes as they are", "C:/users/root/Temp/x/fake-remote.git",
       R"(    "remote_url": "C:/users/root/Temp/x/fake-remote.git",)"},
      {"a share", "\\\\server\\share\\fake-remote.git", R"(    "remote_url": "\\\\server\\share\\fake-remote.git",)"},
      {"non-ASCII in UTF-8", "C:\\Users\\Zo\xC3\xAB\\r.git",
       "    \"remote_url\": \"C:\\\\Users\\\\Zo\xC3\xAB\\\\r.git\","},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new home for each row, so no row loads what an earlier one saved.
    const TempHome home;
    const SyncSettings settings{.state = SyncState::Enabled,
                                .remote_url = row.url,
                                .consecutive_failures = 2,
                                .last_failure_ts = "2026-03-04T12:00:00Z",
                                .last_failure_reason = "git push failed: C:\\x"};
    // The result tests true on failure, so false means the file was saved.
    ASSERT_FALSE(save_sync_settings(settings));
    const std::string file = read_text(home.path() / "settings.json");
    // The line feeds on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(file.find("\n" + row.written + "\n"), std::string::npos) << file;
    EXPECT_EQ(file.find('\r'), std::string::npos) << file;
    EXPECT_EQ(load_sync_settings(), settings);
  }
}

TEST(WindowsSyncSettings, SaveReplacesAnExistingFile) {
  const TempHome home;
  const fs::path file = home.path() / "settings.json";
  // Starts from a compact file with a member that is not a sync setting, to show that a save keeps
  // what it does not own.
  write_text(file, "{\"theme\": \"dark\", \"sync\": {\"state\": \"declined\", \"remote_url\": \"C:\\\\old.git\"}}");
  // Proves the seeded file is read, so the later values must come from the saves.
  ASSERT_EQ(load_sync_settings().state, SyncState::Declined);

  const SyncSettings first{.state = SyncState::Enabled, .remote_url = "C:/new.git"};
  ASSERT_FALSE(save_sync_settings(first));
  EXPECT_EQ(load_sync_settings(), first);
  // A second save renames over the file the first one wrote.
  const SyncSettings second{.state = SyncState::Failing, .remote_url = "C:/new.git", .consecutive_failures = 1};
  ASSERT_FALSE(save_sync_settings(second));
  EXPECT_EQ(load_sync_settings(), second);

  const std::string text = read_text(file);
  // "theme" survives both saves and stays ahead of "sync", the state is the second save's, and the
  // one-line file is now indented by two spaces a level.
  EXPECT_TRUE(text.starts_with("{\n  \"theme\": \"dark\",\n  \"sync\": {\n    \"state\": \"failing\",\n")) << text;
  // The temporary file must be gone once it has been renamed into place.
  EXPECT_FALSE(platform::entry_exists(home.path() / "settings.json.tmp"));
}

}  // namespace
}  // namespace qel::test
