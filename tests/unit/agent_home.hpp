// A home with sync enabled to a bare remote inside it, in which a test
// commits agents' files through the library: the state the command-line
// program and the functions behind it look at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/platform/clock.hpp"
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
  // The commit time of `ref` in the seed, as a stamp.
  [[nodiscard]] std::string commit_time(const std::string& ref) const {
    const auto seconds = std::stoll(git_ok(seed(), {"log", "-1", "--format=%ct", ref}));
    return format_stamp(Seconds(std::chrono::seconds(seconds)));
  }
};

// Agent tolvo's files a.md ("first payload") and b.md ("second payload"),
// committed in `home` from inside a project repository "shop" whose one
// commit is "fix the basket": the work context both commits record.
struct ShopPayloads {
  explicit ShopPayloads(const AgentHome& home) {
    make_repository(project, {"fix the basket"});
    head = git_ok(project, {"rev-parse", "HEAD"});
    const CurrentDir inside(project);
    home.commit("tolvo", "a.md", "first payload");
    home.commit("tolvo", "b.md", "second payload");
  }
  TempDir projects;
  std::filesystem::path project = projects.path() / "shop";
  std::string head;  // the project's HEAD commit
};

}  // namespace qel::test
