#include <gtest/gtest.h>

#include "common/tracked/legacy.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

const TrackedAgentInfo kRecord{"tolvo",
                               "2026-01-02T03:04:05Z",
                               "box",
                               "alpha",
                               {{"box", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"}},
                               {{"alpha", "main", "t1", "t2"}}};

TEST(ReadAgentInfo, ReadsTheRecordInTheWorktree) {
  TempHome home;
  write_text(tracked_agent_info_path("tolvo"), *to_json_text(kRecord));
  EXPECT_EQ(read_agent_info("tolvo"), kRecord);
}

TEST(ReadAgentInfo, ReadsWhatSeedingWrote) {
  TempHome home;
  ScopedEnv machine("COMPUTERNAME", "test-box");
  write_text(owlery_agent_info_path("tolvo"), R"({"project_history":["alpha"]})");
  fs::create_directories(tracked_agent_dir("tolvo"));
  ASSERT_TRUE(seed_agent_info("tolvo"));
  const auto info = read_agent_info("tolvo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->agent_id, "tolvo");
  EXPECT_EQ(info->last_machine_name, "test-box");
  EXPECT_EQ(info->last_project_name, "alpha");
  EXPECT_EQ(info->machine_history,
            (std::vector<MachineHistoryEntry>{{"test-box", info->last_started, info->last_started}}));
  EXPECT_EQ(info->project_history,
            (std::vector<ProjectHistoryEntry>{{"alpha", "", info->last_started, info->last_started}}));
}

TEST(ReadAgentInfo, NothingWithoutARecord) {
  const struct {
    const char* name;
    std::string id;
    void (*prepare)();
  } cases[] = {
      {"no worktree", "tolvo", [] {}},
      {"a worktree without info.json", "tolvo", [] { fs::create_directories(tracked_agent_dir("tolvo")); }},
      {"info.json a directory", "tolvo", [] { fs::create_directories(tracked_agent_info_path("tolvo") / "inner"); }},
      {"info.json not a record", "tolvo", [] { write_text(tracked_agent_info_path("tolvo"), R"({"agent_id":"x"})"); }},
      {"an id that leaves the agents directory, with a record where it points", "../tolvo",
       [] { write_text(tracked_agent_info_path("../tolvo"), *to_json_text(kRecord)); }},
      {"an empty id, with a record where it points", "",
       [] { write_text(tracked_agent_info_path(""), *to_json_text(kRecord)); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempHome home;
    row.prepare();
    EXPECT_EQ(read_agent_info(row.id), std::nullopt);
  }
}

}  // namespace
}  // namespace qel::test
