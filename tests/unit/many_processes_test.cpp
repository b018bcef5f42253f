// Several processes working on one home at once, as several agents (or one
// agent started twice) do: every commit reported as made is on its branch,
// every branch starts from the one seed commit, and the next call works.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/sync.hpp"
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
  // With sync on, every commit is followed by its agent's sync, while the
  // other processes commit in the same worktree.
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

// `first`, then `then`.
std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The commits on `branch`, oldest first: subject, then the files each one
// changed.
struct BranchCommit {
  std::string sha;
  std::string subject;
  std::vector<std::string> files;
};

std::vector<BranchCommit> commits_on(const std::string& branch) {
  std::vector<BranchCommit> commits;
  for (const std::string& line :
       lines_of(git_ok(seed_path(), {"log", "--reverse", "--format=%x01%H %s", "--name-only", branch}))) {
    if (line.starts_with('\x01')) {
      const std::size_t space = line.find(' ');
      commits.push_back({line.substr(1, space - 1), line.substr(space + 1), {}});
    } else if (!line.empty() && !commits.empty()) {
      commits.back().files.push_back(line);
    }
  }
  return commits;
}

// The number of "ok" lines a worker printed, and every other line.
std::size_t successes(const WorkerRun& run) {
  std::size_t ok = 0;
  for (const std::string& line : lines_of(run.out)) {
    if (line.starts_with("ok ")) {
      ++ok;
    } else {
      ADD_FAILURE() << line;
    }
  }
  return ok;
}

// No stash entry, no failure on record, and the remote's branch is this
// machine's.
void expect_synced_cleanly(const SyncedHome& home) {
  EXPECT_EQ(git_ok(tracked_agent_dir("tolvo"), {"stash", "list"}), "");
  const SyncSettings record = load_sync_settings();
  EXPECT_EQ(record.consecutive_failures, 0u) << record.last_failure_reason.value_or("");
  EXPECT_EQ(record.next_retry_after_ts, std::nullopt);
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(seed_path(), {"rev-parse", "a-tolvo"}));
}

TEST(ManyProcesses, WritersOfOneAgentEachCommitExactlyWhatTheyWrote) {
  const SyncedHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  // First each process writes a file of its own; then all four write the
  // same file, each holding the worktree from its write to its commit.
  std::vector<std::vector<std::string>> rounds[2];
  for (int p = 0; p < 4; ++p) {
    rounds[0].push_back({"rewrites", "tolvo", "20", "p" + std::to_string(p), "p" + std::to_string(p) + ".md"});
    rounds[1].push_back({"held", "tolvo", "20", "h" + std::to_string(p), "shared.md"});
  }
  std::size_t succeeded = 0;
  for (const auto& round : rounds) {
    for (const WorkerRun& run : run_workers(round)) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      succeeded += successes(run);
    }
  }
  EXPECT_EQ(succeeded, 160u);

  // Each call's commit holds its own file as it wrote it, under its own
  // message: "payload p2-7" holds p2.md with "p2 7", "payload h1-3" holds
  // shared.md with "h1 3".
  std::size_t payloads = 0;
  for (const BranchCommit& commit : commits_on("a-tolvo")) {
    if (!commit.subject.starts_with("payload ")) continue;
    ++payloads;
    SCOPED_TRACE(commit.subject);
    const std::string call = commit.subject.substr(8);
    const std::string tag = call.substr(0, call.find('-'));
    const std::string file = tag.starts_with('h') ? "shared.md" : tag + ".md";
    EXPECT_EQ(commit.files, std::vector<std::string>{file});
    EXPECT_EQ(git_ok(seed_path(), {"show", commit.sha + ":" + file}), tag + " " + call.substr(call.find('-') + 1));
  }
  EXPECT_EQ(payloads, 160u);
  expect_synced_cleanly(home);
}

TEST(ManyProcesses, ALongLivedWriterLosesNoLineWhileOthersCommitAndTheRemoteMoves) {
  const SyncedHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  write_text(tracked_agent_dir("tolvo") / "remote.md", "start\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"remote.md"}, "start"));
  // Another machine pushes to the branch all along, so the syncs bring its
  // commits in while the writer holds its log open.
  const TempDir elsewhere;
  const fs::path clone = elsewhere.path() / "clone";
  git_ok(elsewhere.path(), {"clone", "-q", "-b", "a-tolvo", platform::path_to_text(home.remote()), "clone"});
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  std::thread other_machine([&] {
    const std::vector<std::string> identity{"-c", "user.name=e", "-c", "user.email=e@x"};
    for (int i = 0; !done; ++i) {
      write_text(clone / "remote.md", "elsewhere " + std::to_string(i) + "\n");
      (void)git_in(clone, with(identity, {"commit", "-q", "-am", "elsewhere"}));
      // Pushed as soon as it gets through between this machine's pushes.
      while (!done && git_in(clone, {"push", "-q", "origin", "a-tolvo"}).status != 0) {
        (void)git_in(clone, with(identity, {"pull", "-q", "--rebase", "origin", "a-tolvo"}));
      }
      if (!done) ++pushed;
    }
  });
  const std::vector<WorkerRun> runs = run_workers(
      {{"appends", "tolvo", "daemon.log", "500", "25"}, {"rewrites", "tolvo", "20", "ctx", "live_context.md"}});
  done = true;
  other_machine.join();

  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(successes(runs[0]), 20u);
  EXPECT_EQ(successes(runs[1]), 20u);
  std::string every_line;
  for (int i = 1; i <= 500; ++i) every_line += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(read_text(tracked_agent_dir("tolvo") / "daemon.log"), every_line);
  EXPECT_EQ(git_ok(seed_path(), {"show", "a-tolvo:daemon.log"}) + "\n", every_line);
  EXPECT_GT(pushed.load(), 0) << "the other machine never pushed";
  // A last sync brings the last of the other machine's commits.
  ASSERT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::Synced);
  expect_synced_cleanly(home);
}

}  // namespace
}  // namespace qel::test
