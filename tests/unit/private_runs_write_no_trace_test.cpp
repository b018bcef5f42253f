// The library's own git runs write no trace wherever the environment sends
// one: a trace holds the remote URL with its credentials.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qel/tracked.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// A descriptor (GIT_TRACE=9) is one more destination of the same variables,
// which the runs leave out whatever their value.
TEST(PrivateRuns, WriteNoTraceToAFile) {
  SyncedAgent agent;
  const TempDir traces;
  const struct {
    const char* variable;
    std::string destination;
  } cases[] = {
      {"GIT_TRACE", platform::path_to_text(traces.path() / "trace")},
      {"GIT_TRACE_PACKET", platform::path_to_text(traces.path() / "packet")},
      {"GIT_TRACE2_EVENT", platform::path_to_text(traces.path() / "event")},
  };
  {
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& row : cases) set.push_back(std::make_unique<ScopedEnv>(row.variable, row.destination));
    write_text(agent.worktree / "notes.md", "traced\n");
    const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "traced");
    ASSERT_TRUE(committed) << debug_string(committed.error());
  }
  EXPECT_EQ(git_ok(agent.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "traced");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.variable);
    // The stamp's look at the project the program runs in is the user's
    // own git, and may be traced; none of the library's repositories is.
    const std::string trace = fs::exists(row.destination) ? read_text(row.destination) : "";
    for (const char* run : {"push", "fetch", "commit", "cat-file", "rev-list"}) {
      EXPECT_EQ(trace.find(run), std::string::npos) << run << "\n" << trace.substr(0, 3000);
    }
  }
}

}  // namespace
}  // namespace qel::test
