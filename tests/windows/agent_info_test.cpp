// Agent info records on Windows: their one-line JSON form, and the seeding of
// info.json from the owlery file, whose modification time Windows reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "common/platform/file.hpp"
#include "common/tracked/legacy.hpp"
#include "qel/agent_info.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono;

// Sets a file's modification time to the 100 ns Windows keeps: the standard
// library's setter here keeps whole seconds only, so it could not make the
// fraction that seeding must cut off.
void set_modified(const fs::path& path, sys_time<milliseconds> time) {
  using Ticks = duration<std::uint64_t, std::ratio<1, 10'000'000>>;
  const std::uint64_t ticks = duration_cast<Ticks>(time - sys_days{1601y / January / 1}).count();
  const FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &modified));
  ::CloseHandle(file);
}

TEST(WindowsAgentInfo, RecordIsOneCompactLine) {
  const std::string host = "R\xC3\x89SEAU \"7\"";
  const TrackedAgentInfo info{"a1",
                              "2026-03-04T12:00:00Z",
                              host,
                              "C:\\work\\proj",
                              {{host, "2026-03-01T08:00:00Z", "2026-03-04T12:00:00Z"}},
                              {{"C:\\work\\proj", "main", "2026-03-02T09:00:00Z", "2026-03-04T12:00:00Z"}}};
  EXPECT_EQ(to_json_text(info),
            R"({"agent_id":"a1","last_started":"2026-03-04T12:00:00Z","last_machine_name":"R)"
            "\xC3\x89"
            R"(SEAU \"7\"","last_project_name":"C:\\work\\proj","machine_history":[{"name":"R)"
            "\xC3\x89"
            R"(SEAU \"7\"","first_seen":"2026-03-01T08:00:00Z","last_seen":"2026-03-04T12:00:00Z"}],)"
            R"("project_history":[{"name":"C:\\work\\proj","branch":"main","first_seen":"2026-03-02T09:00:00Z",)"
            R"("last_seen":"2026-03-04T12:00:00Z"}]})");
}

TEST(WindowsAgentInfo, SeedingTakesTheOwleryFilesTimeInWholeSecondsOnce) {
  const TempHome home;
  const ScopedEnv machine("COMPUTERNAME", "R\xC3\x89SEAU  ");  // used as it is, spaces and all
  fs::create_directories(tracked_agent_dir("a1"));
  const fs::path legacy = owlery_agent_info_path("a1");
  write_text(legacy, R"({"project_history":["alpha"]})");
  set_modified(legacy, sys_days{2026y / March / 4} + 12h + 900ms);

  ASSERT_TRUE(seed_agent_info("a1"));
  const std::string seeded = read_text(tracked_agent_info_path("a1"));
  EXPECT_EQ(seeded,
            "{\"agent_id\":\"a1\",\"last_started\":\"2026-03-04T12:00:00Z\","
            "\"last_machine_name\":\"R\xC3\x89SEAU  \",\"last_project_name\":\"alpha\","
            "\"machine_history\":[{\"name\":\"R\xC3\x89SEAU  \",\"first_seen\":\"2026-03-04T12:00:00Z\","
            "\"last_seen\":\"2026-03-04T12:00:00Z\"}],"
            "\"project_history\":[{\"name\":\"alpha\",\"branch\":\"\",\"first_seen\":\"2026-03-04T12:00:00Z\","
            "\"last_seen\":\"2026-03-04T12:00:00Z\"}]}");
  EXPECT_FALSE(platform::entry_exists(tracked_agent_dir("a1") / "info.json.tmp"));

  EXPECT_FALSE(seed_agent_info("a1"));
  EXPECT_EQ(read_text(tracked_agent_info_path("a1")), seeded);
}

}  // namespace
}  // namespace qel::test
