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

const std::string kReadOrigin = "config --get remote.origin.url";
const std::string kListOriginRefs = "for-each-ref --format=delete %(refname) refs/remotes/origin/";

TEST(WireOrigin, AddsOriginOnceWhenEnabled) {
  AgentRepo agent;
  agent.enable_sync();
  const std::string url = agent.remote.string();
  GitLog log;
  wire_origin(agent.worktree);
  EXPECT_EQ(log.lines(), (Lines{logged(agent.worktree, kReadOrigin), logged(agent.worktree, kListOriginRefs),
                                logged(agent.worktree, "remote add -- origin " + url)}));
  EXPECT_EQ(remotes(agent.worktree), "origin\t" + url + " (fetch)\norigin\t" + url + " (push)");

  // The repository's configuration now names the URL: the next call only reads it.
  GitLog second;
  wire_origin(agent.worktree);
  EXPECT_EQ(second.lines(), Lines{logged(agent.worktree, kReadOrigin)});
}

TEST(WireOrigin, RepointsOriginAtTheSettingsAndForgetsTheOldRemote) {
  AgentRepo agent;
  const fs::path old_remote = agent.home.path() / "old-remote.git";
  init_bare_remote(old_remote);
  git_ok(agent.repo, {"remote", "add", "origin", old_remote.string()});
  git_ok(agent.worktree, {"push", "-q", "origin", agent.branch});
  ASSERT_EQ(git_ok(agent.repo, {"for-each-ref", "--format=%(refname)", "refs/remotes/origin/"}),
            "refs/remotes/origin/" + agent.branch);
  agent.enable_sync();
  wire_origin(agent.worktree);
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "--all", "origin"}), agent.remote.string());
  EXPECT_EQ(git_ok(agent.repo, {"for-each-ref", "refs/remotes/origin/"}), "")
      << "the old remote's branches say nothing about the new one";
}

TEST(WireOrigin, AddsOriginBesideARemoteOfAnotherName) {
  AgentRepo agent;
  git_ok(agent.repo, {"remote", "add", "upstream", "https://example.invalid/upstream.git"});
  agent.enable_sync();
  wire_origin(agent.worktree);
  EXPECT_EQ(git_ok(agent.repo, {"remote"}), "origin\nupstream");
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "origin"}), agent.remote.string());
}

TEST(WireOrigin, ChangesNothingWhenOriginCannotBeReadAndTriesAgainNextTime) {
  AgentRepo agent;
  agent.enable_sync();
  {
    GitLog log(R"(case "$*" in *" config --get remote.origin.url") echo "fatal: reading broke" >&2; exit 1;; esac)");
    wire_origin(agent.worktree);
    EXPECT_EQ(log.lines(), Lines{logged(agent.worktree, kReadOrigin)});
    EXPECT_EQ(git_ok(agent.repo, {"remote"}), "");
  }
  wire_origin(agent.worktree);
  EXPECT_EQ(git_ok(agent.repo, {"remote", "get-url", "origin"}), agent.remote.string());
}

TEST(PointOrigin, NeverReadsTheUrlAsAnOption) {
  AgentRepo agent;
  const OriginPointing pointed = point_origin(agent.worktree, "--upload-pack=touch pwned");
  EXPECT_EQ(pointed.change, OriginChange::Added) << pointed.detail;
  EXPECT_EQ(git_ok(agent.repo, {"config", "--get", "remote.origin.url"}), "--upload-pack=touch pwned");
}

}  // namespace
}  // namespace qel::test
