// Two machines changing one agent's file: whatever each wrote reaches the
// tip and both worktrees, both sides' insertions at one place included;
// where only one side's version can stand, this machine's does, and the
// settlement is recorded with the commit that holds the other version.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/process.hpp"
#include "machine_homes.hpp"
#include "qel/settlement.hpp"

namespace qel::test {
namespace {

constexpr const char* kFile = "log.md";

// Writes `content` as the agent's file on `machine`, or removes the file.
void write_or_remove(const Machine& machine, std::string_view agent, const std::optional<std::string>& content) {
  const fs::path file = machine.worktree(agent) / kFile;
  if (content) {
    write_text(file, *content);
  } else {
    fs::remove(file);
  }
}

void commit_file(const Machine& machine, std::string_view agent, const std::optional<std::string>& content,
                 const std::string& message) {
  write_or_remove(machine, agent, content);
  const auto committed = machine.in([&] { return commit_agent_payload(agent, {kFile}, message); });
  ASSERT_TRUE(committed) << debug_string(committed.error());
}

std::optional<std::string> on_branch(const fs::path& remote, std::string_view agent) {
  const GitRun run = git_in(remote, {"show", "a-" + std::string(agent) + ":" + kFile});
  if (run.status != 0) return std::nullopt;
  return run.out;
}

std::optional<std::string> in_worktree(const Machine& machine, std::string_view agent) {
  const fs::path file = machine.worktree(agent) / kFile;
  if (!fs::exists(file)) return std::nullopt;
  return read_text(file);
}

TEST(EveryLineKept, WhatTwoMachinesWroteToOneFileReachesTheTipAndEveryWorktree) {
  struct Row {
    const char* name;
    std::string base;                  // committed on "there" and brought here
    std::optional<std::string> there;  // then committed and pushed on "there"
    std::optional<std::string> here;   // then written here
    bool uncommitted;                  // and brought in before it is committed
    std::optional<std::string> result;
    std::optional<SettlementKind> settled;  // kept: this machine's
  };
  const std::string nul(1, '\0');
  const Row rows[] = {
      {"both appended", "a\n", "a\nthere\n", "a\nhere\n", false, "a\nthere\nhere\n", std::nullopt},
      {"both inserted at one line", "a\nb\n", "a\nthere\nb\n", "a\nhere\nb\n", false, "a\nthere\nhere\nb\n",
       std::nullopt},
      {"both changed the same line", "a\nb\nc\n", "a\nb there\nc\n", "a\nb here\nc\n", false, "a\nb here\nc\n",
       SettlementKind::Lines},
      {"each changed another line", "1\n2\n3\n4\n5\n", "one\n2\n3\n4\n5\n", "1\n2\n3\n4\nfive\n", false,
       "one\n2\n3\n4\nfive\n", std::nullopt},
      {"an uncommitted append here, a committed one there", "a\n", "a\nthere\n", "a\nhere\n", true, "a\nhere\nthere\n",
       std::nullopt},
      {"CRLF line endings", "a\r\n", "a\r\nthere\r\n", "a\r\nhere\r\n", false, "a\r\nthere\r\nhere\r\n", std::nullopt},
      {"a base without its last line feed", "a", "a\nthere\n", "a\nhere\n", false, "a\nthere\nhere\n", std::nullopt},
      {"a binary file", nul + "base", nul + "there", nul + "here", false, nul + "here", SettlementKind::Binary},
      {"deleted here, changed there", "a\n", "a\nthere\n", std::nullopt, false, std::nullopt, SettlementKind::Deleted},
  };
  const DaemonRemote remote;
  const Machine here("box-here", remote.url);
  const Machine there("box-there", remote.url);
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row an agent of its own, on the same two machines.
    const std::string agent = "row" + std::to_string(++number);
    commit_file(there, agent, row.base, "base");
    // The agent's worktree here is made from the remote's branch.
    ASSERT_EQ(in_worktree(here, agent), row.base);
    commit_file(there, agent, row.there, "there");
    const std::string there_tip = git_ok(remote.remote, {"rev-parse", "a-" + agent});
    if (row.uncommitted) {
      write_or_remove(here, agent, row.here);
      // Another file's commit brings the remote's commit in under it.
      here.commit("other.md", "other\n", "other", agent);
      EXPECT_EQ(in_worktree(here, agent), row.result);
    }
    commit_file(here, agent, row.uncommitted ? in_worktree(here, agent) : row.here, "here");
    ASSERT_EQ(there.sync(agent), SyncRunResult::Synced);

    EXPECT_EQ(on_branch(remote.remote, agent), row.result);
    EXPECT_EQ(in_worktree(here, agent), row.result);
    EXPECT_EQ(in_worktree(there, agent), row.result);
    std::vector<Settlement> expected;
    if (row.settled) expected.push_back({kFile, *row.settled, SettledSide::Local, there_tip, {}});
    std::vector<Settlement> recorded = here.in([&] { return recent_settlements(agent); });
    for (Settlement& settlement : recorded) {
      EXPECT_EQ(settlement.settled_at.size(), 20u);
      settlement.settled_at.clear();
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(here.record().consecutive_failures, 0u) << here.record().last_failure_reason.value_or("");
  }
}

// Commits the agent's file on `machine` when it changed since its last
// commit.
void commit_changed(const Machine& machine, std::string_view agent) {
  if (git_ok(machine.worktree(agent), {"status", "--porcelain", kFile}).empty()) return;
  const auto committed = machine.in([&] { return commit_agent_payload(agent, {kFile}, "here"); });
  EXPECT_TRUE(committed) << debug_string(committed.error());
}

TEST(EveryLineKept, AWriterReopeningItsFileForEveryLineLosesNoneWhileSyncsBringTheOtherMachinesLines) {
  const DaemonRemote remote;
  const Machine here("box-here", remote.url);
  const Machine there("box-there", remote.url);
  const std::string agent = "writer";
  commit_file(there, agent, "start\n", "start");
  const fs::path worktree = here.worktree(agent);
  ASSERT_EQ(in_worktree(here, agent), "start\n");

  // The writer appends a line at a time, opening the file for each (as
  // `>>` does), as fast as it can, until told to stop; a pause between
  // lines for the second run.
  struct Pace {
    const char* label;
    const char* pause;
  };
  for (const Pace& pace : {Pace{"fast", ""}, Pace{"paced", "sleep 0.05;"}}) {
    SCOPED_TRACE(pace.label);
    const fs::path stop = worktree.parent_path() / "stop";
    const fs::path count = worktree.parent_path() / "count";
    const std::string writer = "cd '" + platform::path_to_text(worktree) + "' && i=0; while [ ! -e '" +
                               platform::path_to_text(stop) + "' ] && [ $i -lt 3000 ]; do i=$((i+1)); echo \"" +
                               pace.label + " $i\" >> " + kFile + "; " + pace.pause + " done; echo $i > '" +
                               platform::path_to_text(count) + "'";
    // Started on this thread: the test changes the environment meanwhile
    // (each machine's home), which another thread must not read then.
    auto shell = platform::Process::spawn({.program = "/bin/sh", .args = {"-c", writer}});
    ASSERT_TRUE(shell) << shell.error().message();
    std::thread writing([&] {
      const auto ended = shell->communicate(std::nullopt, std::chrono::milliseconds(100));
      EXPECT_TRUE(ended && ended->exit_code == 0);
    });
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::string content = in_worktree(there, agent).value_or("");
      content += "there " + std::to_string(round) + "\n";
      commit_file(there, agent, content, "there");
      commit_changed(here, agent);
      EXPECT_EQ(here.sync(agent), SyncRunResult::Synced);
    }
    write_text(stop, "");
    writing.join();
    fs::remove(stop);
    commit_changed(here, agent);
    ASSERT_EQ(there.sync(agent), SyncRunResult::Synced);

    const std::string tip = on_branch(remote.remote, agent).value_or("");
    EXPECT_EQ(in_worktree(there, agent), tip);
    EXPECT_EQ(in_worktree(here, agent), tip);
    const int lines = std::stoi(read_text(count));
    EXPECT_GT(lines, 0);
    std::set<std::string_view> at_tip;
    for (std::string_view rest = tip; !rest.empty();) at_tip.insert(platform::take_line(rest));
    for (int n = 1; n <= lines; ++n) {
      EXPECT_TRUE(at_tip.contains(std::string(pace.label) + " " + std::to_string(n))) << n << " of " << lines;
    }
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(at_tip.contains("there " + std::to_string(round)));
    EXPECT_EQ(here.record().consecutive_failures, 0u) << here.record().last_failure_reason.value_or("");
    // Appends on both sides never clash.
    EXPECT_EQ(here.in([&] { return recent_settlements(agent); }), std::vector<Settlement>{});
  }
}

}  // namespace
}  // namespace qel::test
