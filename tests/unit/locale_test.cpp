// Under a user's German locale the library decides as it does in English:
// each case where it acts on git's words, with the real git and its German
// translation.
#include <gtest/gtest.h>

#include "agent_home.hpp"
#include "german_locale.hpp"
#include "qel/sync.hpp"

namespace qel::test {
namespace {

class UnderGerman : public testing::Test {
 protected:
  GermanLocale german_;
  AgentHome home_;
};

TEST_F(UnderGerman, ADeletedWorktreeIsMadeAgainFromItsBranch) {
  home_.commit("tolvo", "a.md", "first");
  fs::remove_all(home_.worktree("tolvo"));
  // git refuses the new branch ("existiert bereits"); its existing branch is
  // checked out instead.
  const auto again = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(again) << debug_string(again.error());
  EXPECT_EQ(git_ok(*again, {"log", "-1", "--format=%s"}), "first");
}

TEST_F(UnderGerman, TheSyncRecordKeepsGitsEnglishWords) {
  home_.commit("tolvo", "a.md", "first");
  // A remote that is gone, relative to the worktree: no temporary directory
  // name in git's text.
  const std::string gone = "../../../../gone.git";
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = gone}));
  git_ok(home_.worktree("tolvo"), {"remote", "set-url", "origin", gone});
  const auto report = sync_agent("tolvo", BackOff::Ignore);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->result, SyncRunResult::Failed);
  EXPECT_TRUE(
      report->reason->starts_with("nonzero: fatal: '../../../../gone.git' does not appear to be a git repository"))
      << *report->reason;
}

TEST_F(UnderGerman, ANewAgentTheRemoteLacksCountsNoFailure) {
  // git fetches the agent's branch to start from it; the remote lacks it
  // ("Konnte Remote-Referenz ... nicht finden").
  ASSERT_TRUE(ensure_agent_worktree("fresh"));
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u) << load_sync_settings().last_failure_reason.value_or("");
}

TEST_F(UnderGerman, ACommitOfNothingSaysSo) {
  home_.commit("tolvo", "a.md", "first");
  EXPECT_EQ(commit_agent_files("tolvo", {"a.md"}, "again", std::chrono::seconds(10)),
            std::unexpected(TrackedError::git_failed("nothing to commit")));
}

}  // namespace
}  // namespace qel::test
