// One user, several machines, one sync remote: an agent's state follows the
// user. Each machine is a home of its own; the remote is served by git
// daemon on 127.0.0.1.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/platform/text.hpp"
#include "git_servers.hpp"
#include "machine_homes.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"
#include "workers.hpp"

namespace qel::test {
namespace {

constexpr const char* kAgent = "tolvo";
constexpr const char* kBranch = "a-tolvo";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) lines.emplace_back(platform::take_line(text));
  return lines;
}

// The remote and every machine hold the same branch: the same tip, one
// root, no seed commit replayed, each payload commit once, and each file as
// its last writer committed it, in every worktree too.
void expect_converged(const fs::path& remote, const std::vector<const Machine*>& machines,
                      const std::multiset<std::string>& payloads, const std::map<std::string, std::string>& files) {
  const std::string tip = git_ok(remote, {"rev-parse", kBranch});
  for (const Machine* machine : machines) {
    EXPECT_EQ(git_ok(machine->seed(), {"rev-parse", kBranch}), tip) << machine->home();
    for (const auto& [file, content] : files) EXPECT_EQ(read_text(machine->worktree() / file), content) << file;
  }
  EXPECT_EQ(lines_of(git_ok(remote, {"rev-list", "--max-parents=0", kBranch})).size(), 1u);
  std::multiset<std::string> subjects;
  for (std::string& subject : lines_of(git_ok(remote, {"log", "--format=%s", kBranch}))) subjects.insert(subject);
  EXPECT_EQ(subjects.count(kSeedSubject), 1u);
  subjects.erase(kSeedSubject);
  EXPECT_EQ(subjects, payloads);
  for (const auto& [file, content] : files) {
    EXPECT_EQ(git_ok(remote, {"show", std::string(kBranch) + ":" + file}) + "\n", content) << file;
  }
}

TEST(Machines, AnAgentFollowsTheUserToAnotherMachine) {
  const struct {
    const char* name;
    bool remote_down_while_b_starts;
    bool a_seeded_the_old_way;
    bool b_seeded_the_old_way;
  } cases[] = {
      {"both machines new", false, false, false},
      {"the remote down while B starts", true, false, false},
      {"A made before the common seed commit", false, true, false},
      {"A made before the common seed commit, the remote down while B starts", true, true, false},
      {"B made before the common seed commit, the remote down while it starts", true, false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const DaemonRemote served;
    const fs::path& remote = served.remote;
    const std::string& url = served.url;
    const Machine a("box-a", url);
    const Machine b("box-b", url);
    if (row.a_seeded_the_old_way) a.seed_the_old_way();
    if (row.b_seeded_the_old_way) b.seed_the_old_way();

    a.commit("notes.md", "A notes\n", "A1");
    a.commit("plan.md", "A plan\n", "A2");
    if (row.remote_down_while_b_starts) fs::rename(remote, remote.string() + ".away");
    const fs::path b_worktree = b.worktree();
    ASSERT_FALSE(b_worktree.empty());
    if (row.remote_down_while_b_starts) {
      // B starts from main, and the failed fetch is counted like a failed sync.
      EXPECT_FALSE(fs::exists(b_worktree / "notes.md"));
      EXPECT_EQ(b.record().consecutive_failures, 1u);
    } else {
      // B finds what A committed before its first commit.
      EXPECT_EQ(read_text(b_worktree / "notes.md"), "A notes\n");
      EXPECT_EQ(read_text(b_worktree / "plan.md"), "A plan\n");
    }
    b.commit("notes.md", "B notes\n", "B1");
    if (row.remote_down_while_b_starts) fs::rename(remote.string() + ".away", remote);
    a.commit("plan.md", "A plan v2\n", "A3");
    EXPECT_EQ(b.sync(), SyncRunResult::Synced);
    EXPECT_EQ(a.sync(), SyncRunResult::Synced);

    expect_converged(remote, {&a, &b}, {"A1", "A2", "B1", "A3"},
                     {{"notes.md", "B notes\n"}, {"plan.md", "A plan v2\n"}});
    for (const Machine* machine : {&a, &b}) EXPECT_EQ(machine->record().consecutive_failures, 0u);
  }
}

TEST(Machines, EveryMachineMakesTheSameSeedCommit) {
  const Machine a("box-a", "unused");
  const Machine b("box-b", "unused");
  a.in([] { ASSERT_TRUE(bootstrap_tracked_repo()); });
  b.in([] { ASSERT_TRUE(bootstrap_tracked_repo()); });
  EXPECT_EQ(git_ok(a.seed(), {"rev-parse", "main"}), git_ok(b.seed(), {"rev-parse", "main"}));
  // No parent, the empty tree, the fixed message, identity and date (not
  // the time the home was made).
  const std::string empty_tree = git_ok(a.seed(), {"hash-object", "-t", "tree", "/dev/null"});
  EXPECT_EQ(git_ok(a.seed(), {"log", "-1", "--format=%P|%T|%an|%cn|%at|%ct|%s", "main"}),
            "|" + empty_tree + "|qel-bootstrap|qel-bootstrap|1704067200|1704067200|" + kSeedSubject);
}

TEST(Machines, MachinesCommittingOneAgentAtOnceLoseNoRaceToTheRemote) {
  const struct {
    const char* name;
    bool started_elsewhere;  // the remote has the agent's branch before the burst
    int commits_each;
  } cases[] = {
      {"an agent the remote has", true, 5},
      // Each machine's first push creates the branch, and all but one lose
      // that race.
      {"an agent new everywhere", false, 10},
  };
  constexpr std::size_t kMachines = 4;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const DaemonRemote served;
    const fs::path& remote = served.remote;
    const std::string& url = served.url;
    std::deque<Machine> machines;
    for (std::size_t i = 0; i < kMachines; ++i) machines.emplace_back("box-" + std::to_string(i), url);
    std::multiset<std::string> payloads;
    if (row.started_elsewhere) {
      machines.front().commit("start.md", "start\n", "start");
      payloads.insert("start");
      for (const Machine& machine : machines) ASSERT_FALSE(machine.worktree().empty());
    }

    std::vector<platform::Process> burst;
    for (std::size_t i = 0; i < kMachines; ++i) {
      auto worker = start_worker({"commits", kAgent, std::to_string(row.commits_each), "m" + std::to_string(i)},
                                 {{"QEL_HOME", platform::path_to_text(machines[i].home())}});
      ASSERT_TRUE(worker);
      burst.push_back(std::move(*worker));
    }
    for (std::size_t i = 0; i < kMachines; ++i) {
      const WorkerRun run = finish_worker(burst[i]);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      for (int commit = 0; commit < row.commits_each; ++commit) {
        payloads.insert("payload m" + std::to_string(i) + "-" + std::to_string(commit) + ".md");
      }
    }
    // Every commit reached the remote in the burst, and no machine recorded
    // a failure for a push that another machine's push had overtaken.
    std::multiset<std::string> subjects;
    for (std::string& subject : lines_of(git_ok(remote, {"log", "--format=%s", kBranch}))) subjects.insert(subject);
    subjects.erase(kSeedSubject);
    EXPECT_EQ(subjects, payloads);
    for (const Machine& machine : machines) {
      const SyncSettings record = machine.record();
      EXPECT_EQ(record.consecutive_failures, 0u) << record.last_failure_reason.value_or("");
      EXPECT_EQ(record.next_retry_after_ts, std::nullopt);
    }
    // main went first, with the seed commit every machine makes.
    EXPECT_EQ(git_ok(remote, {"rev-parse", "main"}), git_ok(machines.front().seed(), {"rev-parse", "main"}));
  }
}

}  // namespace
}  // namespace qel::test
