/*
 * Tests the queries that report on tracked agents and projects: which ones exist, how a branch
 * stands against its remote, and what its commits were. Each test builds its own home as a local
 * object, brings it into a state through commits, syncs or direct git commands, and compares what
 * the queries return. Ahead and behind counts rest on what the local repository last learned of
 * the remote, so the tests sync or fetch before they expect new numbers. A missing value and a
 * zero mean different things throughout.
 */
#include "qel/inspect.hpp"

#include <gtest/gtest.h>

#include "agent_home.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/doctor.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"

namespace qel::test {
namespace {

using Ids = std::vector<std::string>;

TEST(ListWorktrees, NamesTheWorktreesOfEachKindInOrder) {
  AgentHome home;
  EXPECT_EQ(list_worktrees(TrackedKind::Agent), Ids{});
  home.commit("tolvo", "a.md", "first");
  home.commit("bravo", "a.md", "first");
  // A project beside the agents shows that each list holds its own kind only. The agents were
  // committed with tolvo first, so the expected order is by name, not by creation.
  ASSERT_TRUE(ensure_worktree(TrackedKind::Project, "shop"));
  // Entries that are no worktree of the library's.
  const fs::path agents = home.worktree("tolvo").parent_path();
  // Each entry fails differently: this one has a .git file but an unfit name, the next is a
  // directory without .git, and the last is a plain file.
  write_text(agents / "not.an-id" / ".git", "gitdir: nowhere\n");
  fs::create_directories(agents / "empty");
  write_text(agents / "notes.txt", "");
  EXPECT_EQ(list_worktrees(TrackedKind::Agent), (Ids{"bravo", "tolvo"}));
  EXPECT_EQ(list_worktrees(TrackedKind::Project), Ids{"shop"});
}

TEST(WorktreeStatus, FollowsTheBranchAgainstTheRemoteAsLastSeen) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first payload");
  auto status = worktree_status(TrackedKind::Agent, "tolvo");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->branch, "a-tolvo");
  EXPECT_EQ(status->path, home.worktree("tolvo"));
  ASSERT_TRUE(status->last_commit);
  EXPECT_EQ(status->last_commit->sha, git_ok(home.seed(), {"rev-parse", "a-tolvo"}));
  EXPECT_EQ(status->last_commit->subject, "first payload");
  EXPECT_EQ(status->last_commit->time, home.commit_time("a-tolvo"));
  // No value, rather than 0: with nothing known of the remote there is nothing to count against.
  // After the first sync the same field reads 0.
  EXPECT_EQ(status->ahead, std::nullopt) << "never pushed";
  EXPECT_FALSE(status->rebase_in_progress);
  EXPECT_EQ(status->sync_stashes, 0u);

  ASSERT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "tolvo")->ahead, 0u);
  // These commits stay local until the next sync, so the count goes from 0 to 2.
  home.commit("tolvo", "b.md", "second payload");
  home.commit("tolvo", "c.md", "third payload");
  status = worktree_status(TrackedKind::Agent, "tolvo");
  EXPECT_EQ(status->ahead, 2u);
  EXPECT_EQ(status->last_commit->subject, "third payload");
}

TEST(WorktreeStatus, CountsWhatTheRemoteHasThatThisMachineHasNot) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first payload");
  ASSERT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  // Another machine pushes two commits; this one commits and then learns of
  // them (a fetch, as its sync makes).
  const TempDir elsewhere;
  const fs::path clone = elsewhere.path() / "clone";
  git_ok(elsewhere.path(), {"clone", "-q", "-b", "a-tolvo", platform::path_to_text(home.remote()), "clone"});
  // One commit per file, so the remote ends up exactly two commits further on.
  for (const char* file : {"x.md", "y.md"}) {
    write_text(clone / file, "elsewhere\n");
    git_ok(clone, {"add", file});
    // The identity is given on the command line so that the commit does not depend on the git
    // configuration of the user running the test.
    git_ok(clone, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", file});
  }
  git_ok(clone, {"push", "-q", "origin", "a-tolvo"});
  home.commit("tolvo", "b.md", "second payload");
  // Only this fetch tells the local repository about the other machine's push. The branches have
  // now diverged: b.md is the one commit ahead, x.md and y.md are the two behind.
  git_ok(home.seed(), {"fetch", "-q", "origin", "a-tolvo"});
  auto status = worktree_status(TrackedKind::Agent, "tolvo");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ahead, 1u);
  EXPECT_EQ(status->behind, 2u);

  // The sync must take in the two remote commits as well as push the local one, or one of the
  // counts would stay above zero. Finding y.md below shows that the worktree was updated too, not
  // just the branch.
  ASSERT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  status = worktree_status(TrackedKind::Agent, "tolvo");
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_TRUE(fs::exists(home.worktree("tolvo") / "y.md"));
}

TEST(WorktreeStatus, KnowsTheRemoteOnlyOnceThisMachineReachedItsCurrentUrl) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // Both facts come from a single status call, and the test expects them to appear and vanish
  // together.
  const auto remote_known = [] {
    const auto status = worktree_status(TrackedKind::Agent, "tolvo");
    return std::pair(status->ahead.has_value(), status->last_reached.has_value());
  };
  EXPECT_EQ(remote_known(), std::pair(false, false)) << "never pushed";
  const std::string before = now_stamp();
  ASSERT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  const std::string after = now_stamp();
  const auto reached = worktree_status(TrackedKind::Agent, "tolvo")->last_reached;
  ASSERT_TRUE(reached);
  // The stamps are compared as text, which works only while their format sorts in time order. The
  // bounds are inclusive because a quick sync may share a stamp with either side.
  EXPECT_TRUE(before <= *reached && *reached <= after) << before << " " << *reached << " " << after;

  // The settings name another remote: what origin/a-tolvo says is about the
  // old one, before the wiring re-points origin and after.
  const fs::path moved = home.home.path() / "moved.git";
  init_bare_remote(moved);
  // A false result means the settings were saved; a true one would carry an error.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = platform::path_to_text(moved)}));
  EXPECT_EQ(remote_known(), std::pair(false, false)) << "origin still names the old remote";
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  EXPECT_EQ(remote_known(), std::pair(false, false)) << "origin names the new remote, not reached yet";
  ASSERT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  EXPECT_EQ(remote_known(), std::pair(true, true));
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "tolvo")->ahead, 0u);
}

TEST(ListTracked, KeepsAnAgentWhoseWorktreeWasDeleted) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  home.commit("bravo", "a.md", "first");
  // The directory goes without git being told, so the branch stays in the repository. That is why
  // tolvo drops out of list_worktrees but remains in list_tracked.
  fs::remove_all(home.worktree("tolvo"));
  EXPECT_EQ(list_worktrees(TrackedKind::Agent), Ids{"bravo"});
  EXPECT_EQ(list_tracked(TrackedKind::Agent), (Ids{"bravo", "tolvo"}));
  EXPECT_EQ(list_tracked(TrackedKind::Project), Ids{});
  const auto status = worktree_status(TrackedKind::Agent, "tolvo");
  EXPECT_TRUE(status->worktree_missing);
  EXPECT_EQ(status->last_commit->subject, "first") << "its branch keeps its commits";
  EXPECT_FALSE(worktree_status(TrackedKind::Agent, "bravo")->worktree_missing);
}

TEST(WorktreeStatus, CountsTheSyncsStashEntriesOfItsBranchOnly) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  home.commit("bravo", "a.md", "first");
  // Earlier versions of the library stashed uncommitted files at each sync,
  // as the library's identity.
  write_text(home.worktree("tolvo") / "draft.md", "not committed\n");
  // The file is untracked, so without -u git would find nothing to stash.
  git_ok(home.worktree("tolvo"),
         {"-c", "user.name=qel-bootstrap", "-c", "user.email=qel-bootstrap@localhost", "stash", "-u", "-q"});
  // A stash of the user's own is not the sync's.
  write_text(home.worktree("tolvo") / "mine.md", "mine\n");
  git_ok(home.worktree("tolvo"), {"-c", "user.name=me", "-c", "user.email=me@x", "stash", "-u", "-q"});
  // Worktrees of one repository share a single stash list, which now holds two entries made on
  // tolvo's branch. The identity rules out the user's, leaving 1; the branch rules out both for
  // bravo, leaving 0.
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "tolvo")->sync_stashes, 1u);
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "bravo")->sync_stashes, 0u);
}

TEST(WorktreeStatus, ShowsARebaseInProgress) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // Git keeps the state of a running rebase in this directory, so its mere presence is enough and
  // no real conflict has to be staged.
  fs::create_directories(home.admin("tolvo") / "rebase-merge");
  EXPECT_TRUE(worktree_status(TrackedKind::Agent, "tolvo")->rebase_in_progress);
}

TEST(WorktreeStatus, WithoutARepositoryOrWithAnInvalidIdTellsWhatItCan) {
  AgentHome home;
  const auto status = worktree_status(TrackedKind::Project, "shop");
  ASSERT_TRUE(status);
  // The branch name follows from the kind and the id alone, so it is known even without a
  // repository: shop gives p-shop, as the agent tolvo gives a-tolvo.
  EXPECT_EQ(status->branch, "p-shop");
  EXPECT_EQ(status->last_commit, std::nullopt);
  EXPECT_EQ(status->ahead, std::nullopt);
  EXPECT_FALSE(platform::entry_exists(home.seed())) << "nothing is created";
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "a b").error(), TrackedError::invalid_id("a b"));
}

TEST(ReadingTheHome, CreatesNothingWhereThereIsNone) {
  const TempDir dir;
  // The parent directory exists but the home inside it does not, so anything a query created would
  // show up in the parent.
  const ScopedEnv missing("QEL_HOME", platform::path_to_text(dir.path() / "mistyped"));
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
  EXPECT_EQ(inspect_settings_file().state, SettingsFileState::Missing);
  EXPECT_EQ(list_worktrees(TrackedKind::Agent), Ids{});
  EXPECT_EQ(worktree_status(TrackedKind::Agent, "tolvo")->last_commit, std::nullopt);
  EXPECT_EQ(agent_log("tolvo", 5)->size(), 0u);
  EXPECT_FALSE(run_doctor().empty());
  // Checked last so that it covers all the calls above, the doctor's included.
  EXPECT_EQ(names_in(dir.path()), Ids{});
}

TEST(AgentLog, ListsCommitsNewestFirstWithTheirWorkContext) {
  AgentHome home;
  const ShopPayloads shop(home);
  const auto commits = agent_log("tolvo", 10);
  ASSERT_TRUE(commits);
  // Two payload commits plus the seed commit the branch starts from, which carries no work
  // context.
  ASSERT_EQ(commits->size(), 3u);
  const WorkContext context{"box-7", "shop", "main", shop.head, "fix the basket"};
  EXPECT_EQ((*commits)[0].commit.subject, "second payload");
  EXPECT_EQ((*commits)[0].commit.sha, git_ok(home.seed(), {"rev-parse", "a-tolvo"}));
  EXPECT_EQ((*commits)[0].context, context);
  EXPECT_EQ((*commits)[1].commit.subject, "first payload");
  EXPECT_EQ((*commits)[1].context, context);
  EXPECT_EQ((*commits)[2].commit.subject, "init: tracked seed");
  EXPECT_EQ((*commits)[2].context, std::nullopt);
  EXPECT_EQ(agent_log("tolvo", 1)->size(), 1u);
}

TEST(AgentLog, NoBranchIsNoCommitsAndAFailureIsTheError) {
  AgentHome home;
  // This must run before the first commit, which brings the repository into being.
  EXPECT_EQ(agent_log("tolvo", 5)->size(), 0u) << "no repository";
  home.commit("tolvo", "a.md", "first");
  EXPECT_EQ(agent_log("ghost", 5)->size(), 0u) << "no branch";
  EXPECT_EQ(agent_log("a/b", 5).error(), TrackedError::invalid_id("a/b"));
  // Git is out of reach from here to the end of the test, so whatever needs it has to come
  // earlier. Unlike a missing branch, this must be an error and not an empty log.
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  EXPECT_EQ(agent_log("tolvo", 5).error(), TrackedError::git_unavailable());
  (void)testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace qel::test
