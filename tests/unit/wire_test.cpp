#include "common/sync/wire.hpp"

#include <gtest/gtest.h>

#include "agent_repo.hpp"

namespace qel::test {
namespace {

using Lines = std::vector<std::string>;

std::string remotes(const fs::path& repo) { return git_ok(repo, {"remote", "-v"}); }

TEST(WireOrigin, StartsNoGitUnlessEnabledWithARemote) {
  struct Row {
    const char* name;
    SyncState state;
    std::optional<std::string> remote_url;
  };
  const Row rows[] = {
      {"unset", SyncState::Unset, "r.git"},
      {"declined", SyncState::Declined, "r.git"},
      {"remind-later", SyncState::RemindLater, "r.git"},
      {"failing", SyncState::Failing, "r.git"},
      {"enabled without url", SyncState::Enabled, std::nullopt},
  };
  AgentRepo agent;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(save_sync_settings({.state = row.state, .remote_url = row.remote_url}));
    {
      GitLog log;
      wire_origin(agent.worktree);
      EXPECT_EQ(log.lines(), Lines{});
    }
    EXPECT_EQ(remotes(agent.repo), "");
  }
}

TEST(WireOrigin, AddsOriginOnceWhenEnabled) {
  AgentRepo agent;
  agent.enable_sync();
  const std::string url = agent.remote.string();
  GitLog log;
  wire_origin(agent.worktree);
  EXPECT_EQ(log.lines(), (Lines{logged(agent.worktree, "remote"), logged(agent.worktree, "remote add origin " + url)}));
  EXPECT_EQ(remotes(agent.worktree), "origin\t" + url + " (fetch)\norigin\t" + url + " (push)");

  // The repository's configuration now names origin: the next call only lists.
  GitLog second;
  wire_origin(agent.worktree);
  EXPECT_EQ(second.lines(), Lines{logged(agent.worktree, "remote")});
}

TEST(WireOrigin, NeverRepointsAnExistingOrigin) {
  AgentRepo agent;
  git_ok(agent.repo, {"remote", "add", "origin", "https://example.invalid/elsewhere.git"});
  agent.enable_sync();
  wire_origin(agent.worktree);
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "--all", "origin"}), "https://example.invalid/elsewhere.git");
}

TEST(WireOrigin, AddsOriginBesideARemoteOfAnotherName) {
  AgentRepo agent;
  git_ok(agent.repo, {"remote", "add", "upstream", "https://example.invalid/upstream.git"});
  agent.enable_sync();
  wire_origin(agent.worktree);
  EXPECT_EQ(git_ok(agent.repo, {"remote"}), "origin\nupstream");
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "origin"}), agent.remote.string());
}

TEST(WireOrigin, TriesTheAdditionWhenTheListingFails) {
  AgentRepo agent;
  agent.enable_sync();
  GitLog log(R"(case "$*" in *" remote") echo "fatal: listing broke" >&2; exit 1;; esac)");
  wire_origin(agent.worktree);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "origin"}), agent.remote.string());
}

}  // namespace
}  // namespace qel::test
