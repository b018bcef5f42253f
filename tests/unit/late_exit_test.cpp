// A git that finishes its work and exits past its time limit (a busy
// machine): the work it did counts. One that is stopped before its work
// stays a failure, and leaves nothing half-made.
#include <gtest/gtest.h>

#include <string>

#include "common/platform/file.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// What a stand-in git does before the real git so that it runs every
// command at once, except those whose command line contains `pattern`: these
// do their work and then exit two seconds late ("late"), or wait two seconds
// before their work ("slow").
std::string stand_in(std::string_view pattern, bool late) {
  const std::string real = "'" + real_git() + "' \"$@\"";
  const std::string slow_command = late ? real + "; status=$?; sleep 2; exit $status" : "sleep 2; exec " + real;
  return "case \" $* \" in *'" + std::string(pattern) + "'*) " + slow_command + ";; esac";
}

// An agent with sync on and a changed file about to be committed.
struct AgentWithAChange : SyncedAgent {
  AgentWithAChange() {
    write_text(worktree / "notes.md", "first\n");
    before = git_ok(worktree, {"rev-parse", "HEAD"});
  }
  std::string before;  // HEAD before the commit
};

TEST(LateExit, ACommitThatLandedIsMadeAndSynced) {
  const AgentWithAChange agent;
  {
    StandIns stand_ins;
    stand_ins.add_git(stand_in(" commit --allow-empty-message ", /*late=*/true));
    auto done = commit_agent_payload("tolvo", {"notes.md"}, "landed late");
    ASSERT_TRUE(done) << debug_string(done.error());
  }
  EXPECT_EQ(git_ok(agent.worktree, {"log", "--format=%s", agent.before + "..HEAD"}), "landed late");
  EXPECT_EQ(git_ok(agent.worktree, {"rev-parse", "HEAD^"}), agent.before);
  EXPECT_EQ(git_ok(agent.remote(), {"rev-parse", "a-tolvo"}), git_ok(agent.worktree, {"rev-parse", "HEAD"}));
}

TEST(LateExit, ACommitStoppedBeforeItsWorkStaysATimeout) {
  const AgentWithAChange agent;
  StandIns stand_ins;
  stand_ins.add_git(stand_in(" commit --allow-empty-message ", /*late=*/false));
  EXPECT_EQ(commit_agent_payload("tolvo", {"notes.md"}, "never made"),
            std::unexpected(TrackedError::git_failed("git timed out")));
  EXPECT_EQ(git_ok(agent.worktree, {"rev-parse", "HEAD"}), agent.before);
  EXPECT_EQ(git_in(agent.remote(), {"rev-parse", "--verify", "-q", "a-tolvo"}).status, 1);
}

TEST(LateExit, AWorktreeAddThatFinishedIsUsed) {
  const TempHome home;
  ASSERT_TRUE(bootstrap_tracked_repo());
  {
    StandIns stand_ins;
    stand_ins.add_git(stand_in(" worktree add ", /*late=*/true));
    auto worktree = ensure_agent_worktree("tolvo");
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
  }
  const fs::path worktree = tracked_agent_dir("tolvo");
  EXPECT_EQ(git_ok(worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
  write_text(worktree / "notes.md", "usable\n");
  auto done = commit_agent_payload("tolvo", {"notes.md"}, "in the late worktree");
  EXPECT_TRUE(done) << debug_string(done.error());
}

TEST(LateExit, AWorktreeAddStoppedHalfWayLeavesNothingAndTheNextCallMakesIt) {
  const TempHome home;
  ASSERT_TRUE(bootstrap_tracked_repo());
  {
    // Stopped after git made the administrative directory and the `.git`
    // file, before the checkout: what a killed add leaves.
    StandIns stand_ins;
    const fs::path locked = seed_path() / "worktrees" / "tolvo" / "locked";
    stand_ins.add_git("case \" $* \" in *' worktree add '*) '" + real_git() + "' \"$@\" >/dev/null 2>&1; " +
                      "echo initializing > '" + locked.string() + "'; exec sleep 10;; esac");
    EXPECT_EQ(ensure_agent_worktree("tolvo"), std::unexpected(TrackedError::worktree_failed("worktree add timed out")));
  }
  EXPECT_FALSE(platform::entry_exists(tracked_agent_dir("tolvo")));
  EXPECT_FALSE(platform::entry_exists(seed_path() / "worktrees" / "tolvo"));
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  EXPECT_EQ(git_ok(*worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-tolvo");
}

}  // namespace
}  // namespace qel::test
