// The sync and the agent's files: whatever the remote brings and however
// it conflicts with this machine's commits, nothing the agent wrote leaves
// its worktree or its branch, no stash entry is made, and no conflict fails
// the sync. The remote is served by git daemon on 127.0.0.1; "elsewhere"
// is another machine's clone of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/doctor/checks.hpp"
#include "common/platform/text.hpp"
#include "git_servers.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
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

// Paths of the agent's files and their content; nothing for a file that is
// absent (or, where something is written, removed).
using Files = std::map<std::string, std::optional<std::string>>;

// The inode of the file at `path`, or 0 when there is none.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Writes or removes each file of `files` under `dir`.
void write_files(const fs::path& dir, const Files& files) {
  for (const auto& [path, content] : files) {
    if (content) {
      write_text(dir / path, *content);
    } else {
      fs::remove_all(dir / path);
    }
  }
}

std::vector<std::string> paths_of(const Files& files) {
  std::vector<std::string> paths;
  for (const auto& [path, content] : files) paths.push_back(path);
  return paths;
}

// One machine with sync on towards a repository that git daemon serves, and
// another machine's clone of that repository.
class TwoMachines {
 public:
  TwoMachines(const GitDaemon& daemon, const fs::path& served, const std::string& name)
      : remote_(make_served_repository(served, name)) {
    EXPECT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = git_daemon_url(daemon.port(), name)}));
  }

  [[nodiscard]] fs::path worktree() const { return tracked_agent_dir(kAgent); }
  [[nodiscard]] const fs::path& remote() const { return remote_; }

  // Writes `files` here and commits them as the agent does: the sync runs
  // before the call returns.
  void commit(const Files& files) const {
    ASSERT_TRUE(ensure_agent_worktree(kAgent));
    write_files(worktree(), files);
    const auto committed = commit_agent_payload(kAgent, paths_of(files), "here: " + paths_of(files).front());
    ASSERT_TRUE(committed) << debug_string(committed.error());
  }

  // Commits `files` on the other machine and pushes them to the branch.
  void commit_elsewhere(const Files& files) const {
    const fs::path other = home_.path() / "elsewhere";
    if (!fs::exists(other)) {
      git_ok(home_.path(), {"clone", "-q", "-b", kBranch, platform::path_to_text(remote_), "elsewhere"});
    }
    git_ok(other, {"pull", "-q", "--rebase", "origin", kBranch});
    write_files(other, files);
    git_ok(other, {"add", "-A"});
    git_ok(other, {"-c", "user.name=elsewhere", "-c", "user.email=e@x", "commit", "-q", "-m", "elsewhere"});
    git_ok(other, {"push", "-q", "origin", kBranch});
  }

  // The file `path` on the remote's branch, or nothing.
  [[nodiscard]] std::optional<std::string> on_remote(const std::string& path) const {
    const GitRun run = git_in(remote_, {"show", std::string(kBranch) + ":" + path});
    if (run.status != 0) return std::nullopt;
    return run.out;
  }

  // The branch here and on the remote are one, no stash entry exists, and
  // no failure is on record.
  void expect_synced_cleanly() const {
    EXPECT_EQ(git_ok(seed_path(), {"rev-parse", kBranch}), git_ok(remote_, {"rev-parse", kBranch}));
    EXPECT_EQ(git_ok(tracked_agent_dir(kAgent), {"stash", "list"}), "");
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u) << record.last_failure_reason.value_or("");
    EXPECT_EQ(record.last_failure_reason, std::nullopt);
    EXPECT_EQ(record.state, SyncState::Enabled);
  }

 private:
  TempDir home_;
  fs::path remote_;
};

// Checks the worktree's files byte for byte against `files`.
void expect_files(const fs::path& dir, const Files& files) {
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(path);
    if (content) {
      EXPECT_EQ(read_text(dir / path), *content);
    } else {
      EXPECT_FALSE(fs::is_regular_file(dir / path));
    }
  }
}

TEST(SyncKeepsFiles, WhatTheRemoteBringsMeetsTheAgentsFilesAndEveryConflictSettlesWithTheLocalSide) {
  const std::string long_text = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
  const std::string long_text_changed = "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\neight\n";
  struct Row {
    const char* name;
    Files base;       // committed here and pushed first
    Files elsewhere;  // then committed on the other machine and pushed
    Files unsaved;    // then written here and not committed
    Files committed;  // then committed here: its sync meets what came
    Files worktree;   // the worktree afterwards
    Files branch;     // the branch on the remote afterwards
  };
  const Row rows[] = {
      {"the remote changed a.md while b.md is new and c.md changed here, uncommitted",
       {{"a.md", "a\n"}, {"c.md", "c\n"}},
       {{"a.md", "a from elsewhere\n"}},
       {{"b.md", "b here\n"}, {"c.md", "c here\n"}},
       {{"n.md", "n\n"}},
       {{"a.md", "a from elsewhere\n"}, {"b.md", "b here\n"}, {"c.md", "c here\n"}, {"n.md", "n\n"}},
       {{"a.md", "a from elsewhere\n"}, {"b.md", std::nullopt}, {"c.md", "c\n"}, {"n.md", "n\n"}}},
      {"the remote changed a.md, which is changed here too, uncommitted",
       {{"a.md", "a\n"}},
       {{"a.md", "a from elsewhere\n"}},
       {{"a.md", "a here\n"}},
       {{"n.md", "n\n"}},
       {{"a.md", "a here\n"}, {"n.md", "n\n"}},
       {{"a.md", "a from elsewhere\n"}, {"n.md", "n\n"}}},
      {"the remote added b.md, which is new here too, uncommitted",
       {{"a.md", "a\n"}},
       {{"b.md", "b from elsewhere\n"}},
       {{"b.md", "b here\n"}},
       {{"n.md", "n\n"}},
       {{"b.md", "b here\n"}},
       {{"b.md", "b from elsewhere\n"}}},
      {"the remote deleted f.md, which is changed here and committed",
       {{"f.md", "f\n"}},
       {{"f.md", std::nullopt}},
       {},
       {{"f.md", "f here\n"}},
       {{"f.md", "f here\n"}},
       {{"f.md", "f here\n"}}},
      {"the remote changed f.md, which is deleted here and committed",
       {{"f.md", "f\n"}},
       {{"f.md", "f from elsewhere\n"}},
       {},
       {{"f.md", std::nullopt}},
       {{"f.md", std::nullopt}},
       {{"f.md", std::nullopt}}},
      {"both sides added n.md",
       {{"a.md", "a\n"}},
       {{"n.md", "n from elsewhere\n"}},
       {},
       {{"n.md", "n here\n"}},
       {{"n.md", "n here\n"}},
       {{"n.md", "n here\n"}}},
      {"the remote renamed a.md to z.md, which is changed here and committed",
       {{"a.md", long_text}},
       {{"a.md", std::nullopt}, {"z.md", long_text}},
       {},
       {{"a.md", long_text_changed}},
       {{"a.md", std::nullopt}, {"z.md", long_text_changed}},
       {{"a.md", std::nullopt}, {"z.md", long_text_changed}}},
      {"a file here where the remote made a directory",
       {{"a.md", "a\n"}},
       {{"d/x.md", "x from elsewhere\n"}},
       {},
       {{"d", "d here\n"}},
       {{"d", "d here\n"}},
       {{"d", "d here\n"}, {"d/x.md", std::nullopt}}},
      {"a directory here where the remote made a file",
       {{"a.md", "a\n"}},
       {{"d", "d from elsewhere\n"}},
       {},
       {{"d/x.md", "x here\n"}},
       {{"d/x.md", "x here\n"}},
       {{"d/x.md", "x here\n"}}},
  };
  const TempDir served;
  const GitDaemon daemon(served.path());
  int repository = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    const TwoMachines machines(daemon, served.path(), "agents" + std::to_string(++repository) + ".git");
    machines.commit(row.base);
    machines.commit_elsewhere(row.elsewhere);
    write_files(machines.worktree(), row.unsaved);
    std::map<std::string, ino_t> inodes;
    for (const auto& [path, content] : row.unsaved) inodes[path] = inode_of(machines.worktree() / path);

    machines.commit(row.committed);

    expect_files(machines.worktree(), row.worktree);
    for (const auto& [path, content] : row.branch) EXPECT_EQ(machines.on_remote(path), content) << path;
    // The uncommitted files are the very files that were written.
    for (const auto& [path, inode] : inodes) EXPECT_EQ(inode_of(machines.worktree() / path), inode) << path;
    machines.expect_synced_cleanly();
    // The other side stays in the remote's history.
    EXPECT_EQ(git_ok(machines.remote(), {"log", "--format=%an", "-1", std::string(kBranch) + "~1"}), "elsewhere");
  }
}

TEST(SyncKeepsFiles, FilesNotCommittedStayAsTheyAreThroughEverySync) {
  const TempDir served;
  const GitDaemon daemon(served.path());
  const TempHome home;
  const TwoMachines machines(daemon, served.path(), "agents.git");
  machines.commit({{"base.md", "base\n"}});
  const fs::path worktree = machines.worktree();

  // Two files written, one committed: the other stays, the same file.
  write_text(worktree / "a.md", "a\n");
  write_text(worktree / "b.md", "b\n");
  const ino_t b_inode = inode_of(worktree / "b.md");
  ASSERT_TRUE(commit_agent_payload(kAgent, {"a.md"}, "a only"));
  EXPECT_EQ(read_text(worktree / "b.md"), "b\n");
  EXPECT_EQ(inode_of(worktree / "b.md"), b_inode);
  // ...and is committed by the next call.
  const auto second = commit_agent_payload(kAgent, {"b.md"}, "b now");
  EXPECT_TRUE(second) << debug_string(second.error());
  EXPECT_EQ(machines.on_remote("b.md"), "b\n");

  // A sync on request, with files not saved in a commit: they stay too,
  // whether the remote brought something or not.
  for (const bool brought : {false, true}) {
    SCOPED_TRACE(brought ? "the remote brought a commit" : "the remote brought nothing");
    if (brought) machines.commit_elsewhere({{"from-elsewhere.md", "hello\n"}});
    write_text(worktree / "a.md", "a, unsaved\n");
    write_text(worktree / "draft.md", "draft\n");
    const auto report = sync_agent(kAgent, BackOff::Ignore);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->result, SyncRunResult::Synced) << report->reason.value_or("");
    EXPECT_EQ(read_text(worktree / "a.md"), "a, unsaved\n");
    EXPECT_EQ(read_text(worktree / "draft.md"), "draft\n");
    machines.expect_synced_cleanly();
  }
  EXPECT_EQ(read_text(worktree / "from-elsewhere.md"), "hello\n");
}

TEST(SyncKeepsFiles, APushTheRemoteKeepsRefusingBacksOffLongerEachRun) {
  const TempDir served;
  const GitDaemon daemon(served.path());
  const TempHome home;
  const TwoMachines machines(daemon, served.path(), "agents.git");
  machines.commit({{"notes.md", "first\n"}});
  // From here on the remote takes no push (a protected branch, a read-only
  // token): the look at the remote works, the remote brings nothing, and
  // only the push fails, run after run.
  write_script(machines.remote() / "hooks" / "pre-receive", "echo 'refused by policy' >&2\nexit 1\n");
  const std::pair<std::uint32_t, std::int64_t> runs[] = {{1, 60}, {2, 300}, {3, 900}};
  for (const auto& [failures, delay] : runs) {
    SCOPED_TRACE(failures);
    // The first refusal is the commit's; after it the agent's own back-off
    // holds its commits, and only a sync on request tries again.
    machines.commit({{"notes.md", "run " + std::to_string(failures) + "\n"}});
    if (failures > 1) {
      ASSERT_EQ(sync_agent(kAgent, BackOff::Ignore)->result, SyncRunResult::Failed);
    }
    const std::vector<AgentSyncTrouble> troubles = agent_sync_troubles();
    ASSERT_EQ(troubles.size(), 1u);
    const AgentSyncTrouble& after = troubles.front();
    EXPECT_EQ(after.consecutive_failures, failures);
    ASSERT_TRUE(after.last_failure_ts);
    EXPECT_EQ(seconds_until(after.next_retry_after_ts.value_or("")).value_or(0) -
                  seconds_until(*after.last_failure_ts).value_or(0),
              delay);
    EXPECT_NE(after.last_failure_reason.value_or("").find("refused by policy"), std::string::npos)
        << after.last_failure_reason.value_or("<none>");
    // The remote itself is fine: the home's record holds nothing back.
    EXPECT_EQ(sync_status(load_sync_settings()).health, SyncHealth::Healthy);
  }
  EXPECT_EQ(read_text(machines.worktree() / "notes.md"), "run 3\n");
  EXPECT_EQ(git_ok(tracked_agent_dir(kAgent), {"stash", "list"}), "");
}

TEST(SyncKeepsFiles, FilesSetAsideByAKilledRunComeBackWithoutOverwritingNewerOnes) {
  const TempDir served;
  const GitDaemon daemon(served.path());
  const TempHome home;
  const TwoMachines machines(daemon, served.path(), "agents.git");
  machines.commit({{"a.md", "a\n"}});
  machines.commit_elsewhere({{"a.md", "a from elsewhere\n"}});
  const fs::path worktree = machines.worktree();
  // A sync of an earlier version was killed with a.md and b.md moved out of
  // the way; the agent has written a.md again since.
  const fs::path aside = seed_path() / "worktrees" / kAgent / "qel-set-aside";
  fs::create_directories(aside);
  write_text(aside / "paths", std::string("a.md\0b.md\0", 10));
  write_text(aside / "0", "a, older\n");
  write_text(aside / "1", "b, older\n");
  write_text(worktree / "a.md", "a, newer\n");
  const ino_t newer = inode_of(worktree / "a.md");

  const auto report = sync_agent(kAgent, BackOff::Ignore);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->result, SyncRunResult::Synced) << report->reason.value_or("");
  // The newer a.md stays, the very file; the older is beside it; b.md,
  // written nowhere since, is back.
  expect_files(worktree, {{"a.md", "a, newer\n"}, {"a.md.local", "a, older\n"}, {"b.md", "b, older\n"}});
  EXPECT_EQ(inode_of(worktree / "a.md"), newer);
  EXPECT_FALSE(fs::exists(aside));
  // Status and the doctor list the older file until it is removed.
  const auto kept_beside = [] { return worktree_status(TrackedKind::Agent, kAgent).value().kept_beside; };
  EXPECT_EQ(kept_beside(), std::vector<std::string>{"a.md.local"});
  const DoctorCheck check = check_kept_beside();
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_NE(check.problems[0].text.find("a.md.local is an older version that an interrupted sync had set aside"),
            std::string::npos)
      << check.problems[0].text;
  fs::remove(worktree / "a.md.local");
  EXPECT_EQ(kept_beside(), std::vector<std::string>{});
  EXPECT_EQ(check_kept_beside().problems, std::vector<DoctorProblem>{});
  machines.expect_synced_cleanly();
}

}  // namespace
}  // namespace qel::test
