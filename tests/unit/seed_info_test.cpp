/*
 * Checks how seed_agent_info writes an agent's first tracked info record. The start time and
 * project history come from the agent's owlery info file when there is one; without it the record
 * starts now with an empty history. Seeding returns true only when it wrote the record: an
 * existing entry at the tracked path, or a missing worktree directory, makes it return false and
 * change nothing. The fixture fixes the home, the machine name and the owlery file's time, so most
 * tests can compare the whole record text with what record() builds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/records/json_text.hpp"
#include "common/tracked/legacy.hpp"
#include "deep_json.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A home with the worktree directory of agent tolvo (no git needed: seeding
// only writes into it) and a fixed host name.
class SeedAgentInfo : public testing::Test {
 protected:
  // Seeding does not create this directory and refuses without it. The members are built before
  // this body runs, so the path already lies in the temporary home.
  SeedAgentInfo() { fs::create_directories(tracked_agent_dir("tolvo")); }

  static fs::path tracked_info() { return tracked_agent_info_path("tolvo"); }
  static fs::path owlery_info() { return owlery_agent_info_path("tolvo"); }

  // Writes the owlery info file, last modified nine tenths of a second past
  // noon UTC, so that its last start reads "2024-05-06T12:00:00Z".
  static void write_owlery_info(std::string_view content) {
    write_text(owlery_info(), content);
    // The time must be set after the write, which would otherwise replace it with the current one.
    // The 900 ms tell cutting from rounding: 12:00:00.9 must give 12:00:00Z, not 12:00:01Z.
    fs::last_write_time(owlery_info(), file_clock::from_sys(sys_days{2024y / May / 6} + 12h + 900ms));
  }

  TempHome home_;
  ScopedEnv machine_{"COMPUTERNAME", "test-box"};
};

// The whole record text for `started`, with the given last-project member
// (empty for none) and project history array.
std::string record(const std::string& started, const std::string& last_project, const std::string& history) {
  // `started` fills three places, as a new record has one machine seen first and last at its
  // start. `last_project` must bring its own trailing comma, so that an empty one leaves valid
  // JSON.
  return R"({"agent_id":"tolvo","last_started":")" + started + R"(","last_machine_name":"test-box",)" + last_project +
         R"("machine_history":[{"name":"test-box","first_seen":")" + started + R"(","last_seen":")" + started +
         R"("}],"project_history":)" + history + "}";
}

constexpr const char* kNoon = "2024-05-06T12:00:00Z";

TEST_F(SeedAgentInfo, WithoutOwleryFileStartsNowWithEmptyHistory) {
  // The stamps before and after enclose the unknown start time. They have a fixed width with the
  // largest unit first, so comparing them as text compares them as times.
  const std::string before = now_stamp();
  EXPECT_TRUE(seed_agent_info("tolvo"));
  const std::string after = now_stamp();
  const std::string written = read_text(tracked_info());
  // The searched text "last_started":" with its quotes is 16 characters long, and a stamp such as
  // 2024-05-06T12:00:00Z is 20.
  const std::string started = written.substr(written.find(R"("last_started":")") + 16, 20);
  EXPECT_LE(before, started);
  EXPECT_LE(started, after);
  EXPECT_EQ(written, record(started, "", "[]"));
  EXPECT_FALSE(fs::exists(tracked_info().string() + ".tmp"));
}

TEST_F(SeedAgentInfo, TakesHistoryFromOwleryFileAndItsTimeCutToTheSecond) {
  // In the first row, strings become entries seen at the file's time, and objects are kept with
  // their own times, in any member order and with extra members. Numbers, null, true, arrays, the
  // object without a branch and the one with a repeated name are skipped. Repeated projects stay,
  // and the first kept entry, "alpha", names the last project. Content that cannot be read as such
  // a list gives an empty history, yet the record is still written.
  const struct {
    const char* name;
    std::string content;
    std::string last_project;
    std::string history;
  } cases[] = {
      {"strings, entry objects and other elements",
       R"({"agent_id":"old","project_history":["alpha",)"
       R"({"name":"beta","branch":"main","first_seen":"2020-01-01T00:00:00Z","last_seen":"2021-01-01T00:00:00Z"},)"
       R"(42,{"name":"gamma","first_seen":"x","last_seen":"y"},null,true,["delta"],)"
       R"({"name":"eps","name":"eps","branch":"","first_seen":"x","last_seen":"y"},)"
       R"({"last_seen":"4","extra":{},"first_seen":"3","branch":"dev","name":"zeta"},"alpha",""]})",
       R"("last_project_name":"alpha",)",
       R"([{"name":"alpha","branch":"","first_seen":"2024-05-06T12:00:00Z","last_seen":"2024-05-06T12:00:00Z"},)"
       R"({"name":"beta","branch":"main","first_seen":"2020-01-01T00:00:00Z","last_seen":"2021-01-01T00:00:00Z"},)"
       R"({"name":"zeta","branch":"dev","first_seen":"3","last_seen":"4"},)"
       R"({"name":"alpha","branch":"","first_seen":"2024-05-06T12:00:00Z","last_seen":"2024-05-06T12:00:00Z"},)"
       R"({"name":"","branch":"","first_seen":"2024-05-06T12:00:00Z","last_seen":"2024-05-06T12:00:00Z"}])"},
      {"an empty first name still names the last project", R"({"project_history":[""]})", R"("last_project_name":"",)",
       R"([{"name":"","branch":"","first_seen":"2024-05-06T12:00:00Z","last_seen":"2024-05-06T12:00:00Z"}])"},
      {"non-ASCII names kept", "{\"project_history\":[\"caf\xc3\xa9 \\\"q\\\"\"]}",
       "\"last_project_name\":\"caf\xc3\xa9 \\\"q\\\"\",",
       "[{\"name\":\"caf\xc3\xa9 \\\"q\\\"\",\"branch\":\"\",\"first_seen\":\"2024-05-06T12:00:00Z\","
       "\"last_seen\":\"2024-05-06T12:00:00Z\"}]"},
      {"not JSON", "project_history: [alpha]", "", "[]"},
      {"empty file", "", "", "[]"},
      {"not UTF-8", "{\"project_history\":[\"alpha\"],\"x\":\"\xff\"}", "", "[]"},
      {"history a string", R"({"project_history":"alpha"})", "", "[]"},
      {"history an object", R"({"project_history":{"name":"alpha"}})", "", "[]"},
      {"no history member", R"({"agent_id":"tolvo"})", "", "[]"},
      {"document an array", R"([{"project_history":["alpha"]}])", "", "[]"},
      {"empty history", R"({"project_history":[]})", "", "[]"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The record of the row before must go first, since seeding leaves an existing one alone and
    // would return false.
    fs::remove(tracked_info());
    write_owlery_info(row.content);
    EXPECT_TRUE(seed_agent_info("tolvo"));
    EXPECT_EQ(read_text(tracked_info()), record(kNoon, row.last_project, row.history));
    EXPECT_EQ(read_text(owlery_info()), row.content) << "the owlery file is only read";
  }
}

TEST_F(SeedAgentInfo, OwleryInfoPathThatIsADirectoryGivesItsTimeAndNoHistory) {
  fs::create_directories(owlery_info());
  // A directory has no text to read but does have a modification time, so the record takes its
  // start from it and leaves the history empty.
  fs::last_write_time(owlery_info(), file_clock::from_sys(sys_days{2024y / May / 6} + 12h + 900ms));
  EXPECT_TRUE(seed_agent_info("tolvo"));
  EXPECT_EQ(read_text(tracked_info()), record(kNoon, "", "[]"));
}

TEST_F(SeedAgentInfo, ExistingTrackedInfoIsLeftByteForByte) {
  write_owlery_info(R"({"project_history":["alpha"]})");
  // Only the presence of the file counts, not what it holds: even an empty or broken one is kept.
  for (const std::string content : {"", "{broken", R"({"agent_id":"tolvo"})", "\xff\n"}) {
    SCOPED_TRACE(testing::PrintToString(content));
    write_text(tracked_info(), content);
    EXPECT_FALSE(seed_agent_info("tolvo"));
    EXPECT_EQ(read_text(tracked_info()), content);
  }
}

TEST_F(SeedAgentInfo, TrackedInfoPathThatIsADirectoryIsLeftAlone) {
  // The inner directory makes it visible if seeding removed or replaced the directory at the
  // record's path.
  fs::create_directories(tracked_info() / "inner");
  EXPECT_FALSE(seed_agent_info("tolvo"));
  EXPECT_TRUE(fs::is_directory(tracked_info() / "inner"));
  EXPECT_FALSE(fs::exists(tracked_info().string() + ".tmp"));
}

TEST_F(SeedAgentInfo, MissingWorktreeCreatesNothing) {
  // This file belongs to tolvo, while the call below seeds "other", whose worktree directory was
  // never made.
  write_owlery_info(R"({"project_history":["alpha"]})");
  EXPECT_FALSE(seed_agent_info("other"));
  EXPECT_FALSE(fs::exists(tracked_agent_dir("other")));
  EXPECT_FALSE(platform::entry_exists(tracked_agent_info_path("other")));
}

TEST_F(SeedAgentInfo, OwleryFileNestedTooDeepGivesNoHistoryEvenOnASmallStack) {
  const std::string alpha = R"([{"name":"alpha","branch":"","first_seen":"2024-05-06T12:00:00Z",)"
                            R"("last_seen":"2024-05-06T12:00:00Z"}])";
  const struct {
    std::size_t depth;
    std::string last_project;
    std::string history;
  } cases[] = {
      {kMaxJsonDepth, R"("last_project_name":"alpha",)", alpha},
      {kMaxJsonDepth + 1, "", "[]"},
      {kVeryDeep, "", "[]"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.depth);
    fs::remove(tracked_info());
    // At kMaxJsonDepth the history is still read; one level more and the file counts as having
    // none, though its time is still used.
    write_owlery_info(object_nested(row.depth, R"("project_history":["alpha"])"));
    // Runs on a small stack, where a reader that went down level by level without a limit could
    // overflow on the deepest row instead of giving up.
    run_with_stack(kWindowsStack, [] { EXPECT_TRUE(seed_agent_info("tolvo")); });
    EXPECT_EQ(read_text(tracked_info()), record(kNoon, row.last_project, row.history));
  }
}

}  // namespace
}  // namespace qel::test
