#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// A stand-in git whose `worktree add -b` fails with `message` and which runs
// every other command with the real git.
void break_primary_add(StandIns& stand_ins, const std::string& message) {
  stand_ins.add_git("case \" $* \" in *' worktree add '*' -b '*) printf '%s\\n' '" + message +
                    "' >&2; exit 128;; esac");
}

TEST(Worktree, IdRule) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {"../x", false},
      {"a/b", false},
      {"a.b", false},
      {"a b", false},
      {"\u00e9", false},
      {"a\\b", false},
      {"tolvo", true},
      {"Az09_-", true},
      {"-", true},
      {std::string(10000, 'x'), true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id.substr(0, 20));
    EXPECT_EQ(is_valid_id(row.id), row.valid);
  }
}

TEST(Worktree, RejectedIdsRunNoGitAndTouchNothing) {
  const TempHome home;
  const GitCallLog log;
  for (const std::string id : {"", "../x", "a/b", "a.b", "a b", "\u00e9"}) {
    SCOPED_TRACE(id);
    const TrackedError expected = TrackedError::invalid_id(id);
    EXPECT_EQ(ensure_agent_worktree(id), std::unexpected(expected));
    EXPECT_EQ(ensure_worktree(TrackedKind::Project, id), std::unexpected(expected));
  }
  EXPECT_EQ(to_string(TrackedError::invalid_id("a b")), "invalid id: \"a b\" (must match [A-Za-z0-9_-]+)");
  EXPECT_EQ(log.calls(), "");
  EXPECT_FALSE(fs::exists(home.path() / "psyches"));
}

TEST(Worktree, FirstRequestCreatesBranchAndWorktreeFromMain) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  EXPECT_EQ(*worktree, home.path() / "psyches" / "tracked" / "agents" / "tolvo");
  EXPECT_EQ(git_ok(*worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-tolvo");
  EXPECT_EQ(git_ok(*worktree, {"rev-parse", "HEAD"}), git_ok(seed_path(), {"rev-parse", "main"}));
  EXPECT_EQ(git_ok(seed_path(), {"rev-parse", "--git-common-dir"}), ".");
}

TEST(Worktree, ProjectsLiveUnderProjectsOnPBranches) {
  const TempHome home;
  auto worktree = ensure_worktree(TrackedKind::Project, "qel");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  EXPECT_EQ(*worktree, tracked_root() / "projects" / "qel");
  EXPECT_EQ(git_ok(*worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "p-qel");
}

TEST(Worktree, SecondRequestReusesTheWorktree) {
  const TempHome home;
  auto first = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(first) << debug_string(first.error());
  const std::string branches = git_ok(seed_path(), {"branch", "--list"});
  const GitCallLog log;
  auto second = ensure_agent_worktree("tolvo");
  // One prune (the bootstrap's: the first worktree came since the last) and
  // nothing else: no add, no second prune.
  EXPECT_EQ(log.calls(), private_command(seed_path(), "worktree prune") + "\n");
  ASSERT_TRUE(second) << debug_string(second.error());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(git_ok(seed_path(), {"branch", "--list"}), branches);
}

TEST(Worktree, DeletedDirectoryIsCheckedOutAgainFromItsBranch) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "notes.md", "kept on the branch\n");
  git_ok(*worktree, {"add", "notes.md"});
  git_ok(*worktree, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "notes"});
  const std::string tip = git_ok(*worktree, {"rev-parse", "HEAD"});
  fs::remove_all(*worktree);

  auto again = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(again) << debug_string(again.error());
  EXPECT_EQ(*again, *worktree);
  EXPECT_EQ(git_ok(*again, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-tolvo");
  EXPECT_EQ(git_ok(*again, {"rev-parse", "HEAD"}), tip);
  EXPECT_EQ(read_text(*again / "notes.md"), "kept on the branch\n");
}

// A worktree whose administrative directory in the seed was deleted (by
// hand, or by a prune) is refused by the link check as long as it stays
// so; its .git file leads to the library's own records, though, so the
// next request makes them again from the branch, with a notice: files that
// differ from the branch stay as they are, and the next commit lands.
TEST(Worktree, ADeletedAdministrativeDirectoryIsMadeAgainAndTheFilesStay) {
  const SyncedAgent agent;
  write_text(agent.worktree / "notes.md", "committed\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "notes"));
  write_text(agent.worktree / "notes.md", "changed, not committed\n");
  write_text(agent.worktree / "new.md", "new, not committed\n");
  const std::string tip = git_ok(seed_path(), {"rev-parse", "a-tolvo"});
  fs::remove_all(seed_path() / "worktrees" / "tolvo");

  testing::internal::CaptureStderr();
  auto again = ensure_agent_worktree("tolvo");
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << debug_string(again.error());
  EXPECT_EQ(*again, agent.worktree);
  EXPECT_EQ(messages, "tracked: made the administrative directory of " + display_path(agent.worktree) +
                          " again from branch a-tolvo; its files are kept as they were\n");
  EXPECT_EQ(git_ok(agent.worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-tolvo");
  EXPECT_EQ(git_ok(agent.worktree, {"rev-parse", "HEAD"}), tip);
  EXPECT_EQ(git_ok(agent.worktree, {"status", "--porcelain"}), "M notes.md\n?? new.md");
  EXPECT_EQ(read_text(agent.worktree / "notes.md"), "changed, not committed\n");
  EXPECT_EQ(names_in(agent.worktree.parent_path()), std::vector<std::string>{"tolvo"}) << "no scratch left";

  write_text(agent.worktree / "c.md", "after\n");
  const auto committed = commit_agent_payload("tolvo", {"c.md"}, "after the repair");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(git_ok(agent.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "after the repair");
}

TEST(Worktree, AlreadyThereIsRecognisedInAnyLetterCase) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"upper case", "fatal: a branch named 'a-tolvo' ALREADY EXISTS"},
      {"kelvin sign", "fatal: 'a-tolvo' is already used by wor\u212Atree at '/elsewhere'"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    ASSERT_TRUE(bootstrap_tracked_repo());
    git_ok(seed_path(), {"branch", "a-tolvo", "main"});
    StandIns stand_ins;
    break_primary_add(stand_ins, row.message);
    auto worktree = ensure_agent_worktree("tolvo");
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    EXPECT_EQ(git_ok(*worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-tolvo");
  }
}

TEST(Worktree, OtherAddFailuresKeepGitsText) {
  const TempHome home;
  StandIns stand_ins;
  break_primary_add(stand_ins, "fatal: Disk Quota Exceeded");
  EXPECT_EQ(ensure_agent_worktree("tolvo"),
            std::unexpected(TrackedError::worktree_failed("fatal: Disk Quota Exceeded\n")));
}

TEST(Worktree, VeryLongIdGetsGitsAnswer) {
  const TempHome home;
  auto worktree = ensure_agent_worktree(std::string(10000, 'x'));
  ASSERT_FALSE(worktree);
  EXPECT_EQ(worktree.error().kind, TrackedError::Kind::WorktreeFailed) << debug_string(worktree.error());
  EXPECT_NE(worktree.error().text.find("fatal: "), std::string::npos);
}

TEST(Worktree, HungAddsTimeOutWithTheirOwnTexts) {
  const struct {
    const char* name;
    std::string before_real_git;
    std::string text;
  } cases[] = {
      {"primary", "case \" $* \" in *' worktree add '*) exec sleep 10;; esac", "worktree add timed out"},
      {"fallback",
       "case \" $* \" in *' worktree add '*' -b '*) echo 'fatal: already exists' >&2; exit 128;;"
       " *' worktree add '*) exec sleep 10;; esac",
       "worktree add (fallback) timed out"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    ASSERT_TRUE(bootstrap_tracked_repo());
    StandIns stand_ins;
    stand_ins.add_git(row.before_real_git);
    const auto start = std::chrono::steady_clock::now();
    auto worktree = ensure_agent_worktree("tolvo");
    EXPECT_LT(seconds_since(start), 8.0);
    EXPECT_EQ(worktree, std::unexpected(TrackedError::worktree_failed(row.text)));
    EXPECT_EQ(to_string(TrackedError::worktree_failed(row.text)), "worktree add failed: " + row.text);
  }
}

TEST(Worktree, StaleIndexLockIsRemovedWithANotice) {
  const struct {
    const char* name;
    std::chrono::seconds age;
    std::string content;
    const char* notice;  // the size part of the notice; none when kept
  } cases[] = {
      {"empty, 61 s old", 61s, "", "0 bytes"},
      {"empty, 30 s old", 30s, "", nullptr},
      {"one byte, 61 s old", 61s, "x", "1 byte"},
      {"a killed index write, a day old", 86400s, std::string(4096, 'i'), "4096 bytes"},
      {"one byte, 30 s old", 30s, "x", nullptr},
      {"empty, from the future", -3600s, "", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    ASSERT_TRUE(ensure_agent_worktree("tolvo"));
    const fs::path lock = seed_path() / "worktrees" / "tolvo" / "index.lock";
    write_text(lock, row.content);
    fs::last_write_time(lock, fs::file_time_type::clock::now() - row.age);

    testing::internal::CaptureStderr();
    auto worktree = ensure_agent_worktree("tolvo");
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    EXPECT_EQ(fs::exists(lock), row.notice == nullptr);
    EXPECT_EQ(messages, row.notice ? "tracked: removed stale index.lock at " + display_path(lock) + " (>60s old, " +
                                         row.notice + ")\n"
                                   : "");
  }
}

// A git ended by a signal between creating a lock and noting it for
// removal leaves the lock of a branch (or packed-refs.lock): every later
// commit of that agent failed ("cannot lock ref"). Once stale, the agent's
// next call removes them; a fresh one may be a live git's and stays.
TEST(Worktree, StaleLocksOfTheAgentsBranchAreRemovedAndFreshOnesKept) {
  const TempHome home;
  const auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree);
  const fs::path branch_lock = seed_path() / "refs" / "heads" / "a-tolvo.lock";
  const fs::path packed_lock = seed_path() / "packed-refs.lock";
  for (const fs::path& lock : {branch_lock, packed_lock}) {
    write_text(lock, "");
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 30s);
  }
  write_text(*worktree / "notes.md", "notes\n");
  ASSERT_FALSE(commit_agent_payload("tolvo", {"notes.md"}, "too soon")) << "a fresh lock is a live git's";
  EXPECT_TRUE(fs::exists(branch_lock));
  EXPECT_TRUE(fs::exists(packed_lock));

  for (const fs::path& lock : {branch_lock, packed_lock}) {
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 61s);
  }
  testing::internal::CaptureStderr();
  const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "notes");
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_FALSE(fs::exists(branch_lock));
  EXPECT_FALSE(fs::exists(packed_lock));
  EXPECT_NE(
      messages.find("tracked: removed stale a-tolvo.lock at " + display_path(branch_lock) + " (>60s old, 0 bytes)\n"),
      std::string::npos)
      << messages;
  EXPECT_NE(messages.find("tracked: removed stale packed-refs.lock at " + display_path(packed_lock)), std::string::npos)
      << messages;
  EXPECT_EQ(git_ok(*worktree, {"log", "-1", "--format=%s"}), "notes");

  // A deleted worktree is made again from its branch, past a stale lock.
  fs::remove_all(*worktree);
  write_text(branch_lock, "");
  fs::last_write_time(branch_lock, fs::file_time_type::clock::now() - 61s);
  const auto made_again = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(made_again) << debug_string(made_again.error());
  EXPECT_EQ(read_text(*made_again / "notes.md"), "notes\n");
  EXPECT_FALSE(fs::exists(branch_lock));
}

TEST(Worktree, StaleIndexLockIsFoundThroughTheWorktreesGitFile) {
  // An agent and a project with the same id: git names the second
  // administrative directory "tolvo1".
  const TempHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  ASSERT_TRUE(ensure_worktree(TrackedKind::Project, "tolvo"));
  const fs::path admin = git_ok(tracked_project_dir("tolvo"), {"rev-parse", "--absolute-git-dir"});
  ASSERT_EQ(admin.filename(), "tolvo1");
  const fs::path lock = admin / "index.lock";
  write_text(lock, "");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 61s);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_worktree(TrackedKind::Project, "tolvo"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tracked: removed stale index.lock at " + display_path(lock) + " (>60s old, 0 bytes)\n");
  EXPECT_FALSE(fs::exists(lock));
}

TEST(Worktree, DisplayPathUsesForwardSlashes) {
  EXPECT_EQ(display_path("a\\b\\index.lock"), "a/b/index.lock");
  EXPECT_EQ(display_path("\\\\?\\C:\\home\\x"), "C:/home/x");
  EXPECT_EQ(display_path("/home/x/seed"), "/home/x/seed");
}

TEST(Worktree, WithoutGitAnExistingWorktreeStillServes) {
  const TempHome home;
  auto created = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(created) << debug_string(created.error());
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  auto worktree = ensure_agent_worktree("tolvo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(worktree, created);
}

TEST(Worktree, WithoutGitANewWorktreeIsUnavailable) {
  const TempHome home;
  ASSERT_TRUE(bootstrap_tracked_repo());
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ensure_agent_worktree("tolvo"), std::unexpected(TrackedError::git_unavailable()));
  EXPECT_EQ(ensure_agent_worktree("other"), std::unexpected(TrackedError::git_unavailable()));
  EXPECT_EQ(line_count(testing::internal::GetCapturedStderr()), 1u);
}

TEST(Worktree, AgentWorktreesAreWiredToTheSyncRemote) {
  const TempHome home;
  const std::string remote = platform::path_to_text(home.path() / "remote.git");
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = remote}));

  auto project = ensure_worktree(TrackedKind::Project, "qel");
  ASSERT_TRUE(project) << debug_string(project.error());
  EXPECT_EQ(git_ok(*project, {"remote"}), "");

  auto agent = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(agent) << debug_string(agent.error());
  EXPECT_EQ(git_ok(*agent, {"remote", "get-url", "origin"}), remote);
}

}  // namespace
}  // namespace qel::test
