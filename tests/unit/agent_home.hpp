// A home with sync enabled to a bare remote inside it, in which a test
// commits agents' files through the library: the state the command-line
// program and the functions behind it look at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {

struct AgentHome : SyncedHome {
  // Writes `file` in the agent's worktree (made when missing) and commits
  // it, without the sync. Each git command may take 10 s: a loaded machine
  // must not fail the set-up of a test.
  void commit(const std::string& agent, const std::string& file, const std::string& message) const {
    const auto worktree = ensure_agent_worktree(agent);
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    write_text(*worktree / file, message + "\n");
    const auto committed = commit_agent_files(agent, {file}, message, std::chrono::seconds(10));
    ASSERT_TRUE(committed) << debug_string(committed.error());
  }
  [[nodiscard]] std::filesystem::path seed() const { return home.path() / "psyches" / "tracked" / "seed"; }
  [[nodiscard]] std::filesystem::path worktree(const std::string& agent) const {
    return home.path() / "psyches" / "tracked" / "agents" / agent;
  }
  // git's administrative directory of the agent's worktree.
  [[nodiscard]] std::filesystem::path admin(const std::string& agent) const { return seed() / "worktrees" / agent; }
};

}  // namespace qel::test
