// A conflict never costs the agent a commit, and neither does a rebase that
// a killed process (or an earlier version of the library) left half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// An agent whose first payload commit reached the remote.
struct PushedAgent : SyncedAgent {
  PushedAgent() { commit("notes.md", "first\n", "first"); }

  void commit(const std::string& file, const std::string& content, const std::string& message) const {
    write_text(worktree / file, content);
    auto done = commit_agent_payload("tolvo", {file}, message);
    EXPECT_TRUE(done) << message << ": " << debug_string(done.error());
  }

  // Subjects on the agent's branch, newest first.
  [[nodiscard]] std::string branch_log() const { return git_ok(worktree, {"log", "--format=%s", "a-tolvo"}); }
};

TEST(StoppedRebase, AConflictGitCannotSettleByHunksNeitherDropsNorBlocksACommit) {
  PushedAgent agent;
  // Elsewhere the file is deleted and the deletion pushed; here it is edited:
  // a modify/delete conflict, which the sync settles with the edit.
  const fs::path other = agent.home.path() / "other";
  git_ok(agent.home.path(), {"clone", "-q", "--branch", "a-tolvo", agent.remote().string(), other.string()});
  git_ok(other, {"rm", "-q", "notes.md"});
  git_ok(other, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "deleted elsewhere"});
  git_ok(other, {"push", "-q", "origin", "a-tolvo"});

  agent.commit("notes.md", "edited here\n", "edit after the deletion");
  const struct {
    const char* file;
    const char* content;
  } later[] = {{"notes.md", "edited again\n"}, {"other.md", "another file\n"}, {"notes.md", "and once more\n"}};
  for (const auto& step : later) {
    SCOPED_TRACE(step.content);
    agent.commit(step.file, step.content, step.content);
    EXPECT_FALSE(rebase_in_progress(linked(agent.worktree)));
    EXPECT_EQ(git_ok(agent.worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
    EXPECT_EQ(git_ok(agent.worktree, {"show", std::string("a-tolvo:") + step.file}) + "\n", step.content);
  }
  EXPECT_EQ(agent.branch_log(), "and once more\nanother file\nedited again\nedit after the deletion\n"
                                "deleted elsewhere\nfirst\ninit: tracked seed");
  EXPECT_EQ(git_ok(agent.remote(), {"rev-parse", "a-tolvo"}), git_ok(agent.worktree, {"rev-parse", "a-tolvo"}));
  const SyncSettings settings = load_sync_settings();
  EXPECT_EQ(settings.recovered_aborts, 0u);
  EXPECT_EQ(settings.consecutive_failures, 0u);
  EXPECT_EQ(settings.last_failure_reason, std::nullopt);
}

TEST(StoppedRebase, ARebaseLeftInProgressIsAbortedBeforeTheNextCommitKeepsItsFiles) {
  PushedAgent agent;
  agent.commit("notes.md", "second\n", "second");
  // A rebase stopped by hand, as a killed process would leave it.
  const GitRun stopped =
      git_in(agent.worktree, {"-c", "user.name=t", "-c", "user.email=t@t", "rebase", "-x", "false", "HEAD~1"});
  ASSERT_NE(stopped.status, 0);
  ASSERT_TRUE(rebase_in_progress(linked(agent.worktree)));

  agent.commit("notes.md", "written while the rebase stood\n", "after the stopped rebase");
  EXPECT_FALSE(rebase_in_progress(linked(agent.worktree)));
  EXPECT_EQ(git_ok(agent.worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
  EXPECT_EQ(git_ok(agent.worktree, {"show", "a-tolvo:notes.md"}), "written while the rebase stood");
  EXPECT_EQ(agent.branch_log(), "after the stopped rebase\nsecond\nfirst\ninit: tracked seed");
  EXPECT_EQ(git_ok(agent.remote(), {"rev-parse", "a-tolvo"}), git_ok(agent.worktree, {"rev-parse", "a-tolvo"}));
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

}  // namespace
}  // namespace qel::test
