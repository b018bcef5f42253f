// Several processes working on one home at once, as several agents (or one
// agent started twice) do: every commit reported as made is on its branch,
// every branch starts from the one seed commit, and the next call works.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"
#include "workers.hpp"

namespace qel::test {
namespace {

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) lines.emplace_back(platform::take_line(text));
  return lines;
}

// The files a worker reported as committed ("ok <file>" lines).
std::vector<std::string> reported_commits(const WorkerRun& run) {
  std::vector<std::string> files;
  for (const std::string& line : lines_of(run.out)) {
    if (line.starts_with("ok ")) files.push_back(line.substr(3));
  }
  return files;
}

// The files in the tree of `branch`.
std::set<std::string> files_on(const std::string& branch) {
  const std::vector<std::string> listing = lines_of(git_ok(seed_path(), {"ls-tree", "-r", "--name-only", branch}));
  return {listing.begin(), listing.end()};
}

void expect_every_reported_commit_on(const std::vector<WorkerRun>& runs, const std::vector<std::string>& agents) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("worker " + std::to_string(i) + ":\n" + runs[i].out + runs[i].err);
    const std::set<std::string> on_branch = files_on("a-" + agents[i]);
    for (const std::string& file : reported_commits(runs[i])) EXPECT_TRUE(on_branch.contains(file)) << file;
  }
}

TEST(ManyProcesses, FirstCallsOfEightAgentsOnAFreshHomeAllSucceedFromOneSeed) {
  const TempHome home;
  std::vector<std::vector<std::string>> workers;
  std::vector<std::string> agents;
  for (int i = 0; i < 8; ++i) {
    agents.push_back("agent" + std::to_string(i));
    workers.push_back({"commits", agents.back(), "2", "w" + std::to_string(i)});
  }
  const std::vector<WorkerRun> runs = run_workers(workers);
  ASSERT_EQ(runs.size(), 8u);
  for (const WorkerRun& run : runs) EXPECT_EQ(run.status, 0) << run.out << run.err;
  expect_every_reported_commit_on(runs, agents);
  // One seed commit: the root of every branch.
  std::set<std::string> roots;
  for (const std::string& agent : agents)
    roots.insert(git_ok(seed_path(), {"rev-list", "--max-parents=0", "a-" + agent}));
  EXPECT_EQ(roots.size(), 1u) << testing::PrintToString(roots);
  EXPECT_EQ(*roots.begin(), git_ok(seed_path(), {"rev-parse", "main"}));
}

TEST(ManyProcesses, FirstCallsOnFreshHomesNeverMeetAPrune) {
  // Every first call of an agent prunes git's worktree records and then adds
  // a worktree. On a fresh home eight processes do both at once, for four
  // agents each, round after round: git's prune must never remove the record
  // that another process's add is writing.
  constexpr int kRounds = 5;
  constexpr int kProcesses = 8;
  constexpr int kAgentsEach = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TempHome home;
    std::vector<std::vector<std::string>> workers;
    for (int process = 0; process < kProcesses; ++process) {
      workers.push_back({"worktrees"});
      for (int agent = 0; agent < kAgentsEach; ++agent) {
        workers.back().push_back("p" + std::to_string(process) + "a" + std::to_string(agent));
      }
    }
    const std::vector<WorkerRun> runs = run_workers(workers);
    ASSERT_EQ(runs.size(), workers.size());
    for (const WorkerRun& run : runs) EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(list_worktrees(TrackedKind::Agent).size(), static_cast<std::size_t>(kProcesses * kAgentsEach));
  }
}

TEST(ManyProcesses, OneAgentCommittingFromFourProcessesLosesNothingReportedAsMade) {
  // With sync on, every commit is followed by a stash, a rebase and a push
  // in the same worktree, while the other processes commit there.
  const SyncedHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  const std::vector<WorkerRun> runs = run_workers({{"commits", "tolvo", "5", "p0"},
                                                   {"commits", "tolvo", "5", "p1"},
                                                   {"commits", "tolvo", "5", "p2"},
                                                   {"commits", "tolvo", "5", "p3"}});
  ASSERT_EQ(runs.size(), 4u);
  expect_every_reported_commit_on(runs, {"tolvo", "tolvo", "tolvo", "tolvo"});
  // The next call works, whatever the others left.
  write_text(tracked_agent_dir("tolvo") / "after.md", "after\n");
  auto after = commit_agent_payload("tolvo", {"after.md"}, "after");
  EXPECT_TRUE(after) << debug_string(after.error());
  EXPECT_EQ(git_ok(tracked_agent_dir("tolvo"), {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
}

}  // namespace
}  // namespace qel::test
