#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/git/identity.hpp"
#include "common/platform/process.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// Compared with the whole captured stderr, so a second copy of the warning fails the test as
// surely as a changed word.
const char* const kUnavailableWarning =
    "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still functional)\n";

// The id of a process that has ended.
platform::ProcessId ended_process_id() {
  auto child =
      platform::Process::spawn({.program = "true", .out = platform::Stream::Null, .err = platform::Stream::Null});
  EXPECT_TRUE(child);
  // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
  // returned, so a failed spawn must return here before `child` is dereferenced.
  if (!child) return 0;
  const platform::ProcessId id = child->id();
  // The wait is what makes the id a dead one: without it `true` could still be running, and a
  // directory named after it would look like a live builder's.
  EXPECT_TRUE(child->communicate(std::nullopt, std::chrono::milliseconds(10)));
  return id;
}

// What a bootstrap leaves in the repository, for before/after comparisons.
std::string repository_state(const fs::path& seed) {
  // Joins every ref with its commit, the branch HEAD points at and the local config, so a second
  // seed commit, a moved HEAD or a config value added twice each change the text.
  return git_ok(seed, {"for-each-ref", "--format=%(refname) %(objectname)"}) + "|" +
         git_ok(seed, {"symbolic-ref", "HEAD"}) + "|" + git_ok(seed, {"config", "--local", "--list"});
}

TEST(Bootstrap, FirstCallCreatesTheSeededBareRepository) {
  const TempHome home;
  auto seed = bootstrap_tracked_repo();
  ASSERT_TRUE(seed) << debug_string(seed.error());
  EXPECT_EQ(*seed, home.path() / "psyches" / "tracked" / "seed");
  EXPECT_EQ(*seed, seed_path());
  // Complete: the seed commit's tree is there (before anything below writes it).
  git_ok(*seed, {"fsck", "--no-progress"});

  EXPECT_EQ(git_ok(*seed, {"rev-parse", "--is-bare-repository"}), "true");
  // With `never`, git's own gc leaves worktree records alone; stale ones go when a later bootstrap
  // prunes them.
  EXPECT_EQ(git_ok(*seed, {"config", "gc.worktreePruneExpire"}), "never");
  EXPECT_EQ(git_ok(*seed, {"config", "core.autocrlf"}), "false");
  EXPECT_EQ(git_ok(*seed, {"config", "core.eol"}), "lf");
  EXPECT_EQ(git_ok(*seed, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_ok(*seed, {"rev-list", "--count", "main"}), "1");
  // `rev-list --parents` prints a commit followed by its parents, so a line equal to the bare id
  // means that the seed commit has none.
  EXPECT_EQ(git_ok(*seed, {"rev-list", "--parents", "main"}), git_ok(*seed, {"rev-parse", "main"}));
  // Given no input, mktree names the empty tree: the seed commit holds no files.
  EXPECT_EQ(git_ok(*seed, {"rev-parse", "main^{tree}"}), git_ok(*seed, {"mktree"}));
  EXPECT_EQ(git_ok(*seed, {"log", "-1", "--format=%B", "main"}), "init: tracked seed");
  EXPECT_EQ(
      git_ok(*seed, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", "main"}),
      "qel-bootstrap <" + std::string(kCommitUserEmail) + ">|qel-bootstrap <" + std::string(kCommitUserEmail) + ">");
}

TEST(Bootstrap, LaterCallsChangeNothing) {
  const TempHome home;
  auto first = bootstrap_tracked_repo();
  ASSERT_TRUE(first) << debug_string(first.error());
  const std::string before = repository_state(*first);

  auto second = bootstrap_tracked_repo();
  ASSERT_TRUE(second) << debug_string(second.error());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(repository_state(*second), before);
}

TEST(Bootstrap, LaterCallsOnlyPruneAndOnlyWhenAWorktreeCanHaveGone) {
  const TempHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  ASSERT_TRUE(ensure_agent_worktree("kerro"));
  const std::string prune = private_command(seed_path(), "worktree prune") + "\n";
  // The first later call prunes; while no worktree directory goes, the
  // next ones find nothing to prune and start no git.
  for (const char* expected : {prune.c_str(), ""}) {
    // A new log for each pass, so the second one shows that call's commands alone, without the
    // first call's prune.
    const GitCallLog log;
    ASSERT_TRUE(bootstrap_tracked_repo());
    EXPECT_EQ(log.calls(), expected);
  }
  // A worktree's directory removed, its parent removed with everything in
  // it: each time the next call prunes git's stale record.
  const struct {
    const char* name;
    fs::path removed;
    const char* agent;
  } removals[] = {
      {"a worktree's directory", tracked_agent_dir("kerro"), "kerro"},
      {"the agents directory", tracked_root() / "agents", "tolvo"},
  };
  // The order matters: kerro's directory goes first and its record is pruned, so only tolvo's
  // record is left to go stale when the whole agents directory is removed.
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.name);
    fs::remove_all(removal.removed);
    // Git must still list the removed worktree here, or its absence after the call would prove
    // nothing.
    ASSERT_NE(git_ok(seed_path(), {"worktree", "list"}).find(removal.agent), std::string::npos);
    const GitCallLog log;
    ASSERT_TRUE(bootstrap_tracked_repo());
    // Checked before the listing below, so that the listing's own git command cannot be part of
    // it.
    EXPECT_EQ(log.calls(), prune);
    EXPECT_EQ(git_ok(seed_path(), {"worktree", "list"}).find(removal.agent), std::string::npos);
  }
}

// The presence of HEAD decides: with it there is no init, only the prune, and `objects` stays
// missing. A seeding must therefore never leave a half-built repository at the seed's path, since
// later calls would take it as finished.
TEST(Bootstrap, HeadFileAloneCountsAsBootstrapped) {
  const TempHome home;
  write_text(seed_path() / "HEAD", "ref: refs/heads/main\n");
  const GitCallLog log;
  auto seed = bootstrap_tracked_repo();
  ASSERT_TRUE(seed) << debug_string(seed.error());
  EXPECT_EQ(*seed, seed_path());
  EXPECT_EQ(log.calls(), private_command(seed_path(), "worktree prune") + "\n");
  EXPECT_FALSE(fs::exists(seed_path() / "objects"));
}

TEST(Bootstrap, WithoutGitFailsAndWarnsOnce) {
  const TempHome home;
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  // Every call returns the error although only one warns, so a caller has to go by the result and
  // not by what stands on stderr.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    auto seed = bootstrap_tracked_repo();
    ASSERT_FALSE(seed);
    EXPECT_EQ(seed.error(), TrackedError::git_unavailable());
    EXPECT_EQ(to_string(seed.error()), "git unavailable \u2014 tracked-dir not versioned");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnavailableWarning);
}

// Finding a repository that is already there needs no git, so the missing program is neither an
// error nor worth a warning.
TEST(Bootstrap, WithoutGitAnExistingRepositoryStillServes) {
  const TempHome home;
  ASSERT_TRUE(bootstrap_tracked_repo());
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  auto seed = bootstrap_tracked_repo();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(seed) << debug_string(seed.error());
  EXPECT_EQ(*seed, seed_path());
}

TEST(Bootstrap, SeedThatIsAFileIsAnIoError) {
  const TempHome home;
  write_text(seed_path(), "not a directory");
  auto seed = bootstrap_tracked_repo();
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error().kind, TrackedError::Kind::Io) << debug_string(seed.error());
  // The system's own message is taken from the error, as its wording differs between platforms.
  EXPECT_EQ(to_string(seed.error()), "io error: " + seed.error().io.message());
}

TEST(Bootstrap, FailingSeedCommandReportsGitsTextAndLeavesNothing) {
  const TempHome home;
  StandIns stand_ins;
  // Makes one step of the seeding fail: only a command line holding ` config core.eol ` exits with
  // 3. The error's text is git's stderr unchanged, newline included.
  stand_ins.add_git("case \"$*\" in *\" config core.eol \"*) echo 'fatal: refused' >&2; exit 3;; esac");
  auto seed = bootstrap_tracked_repo();
  EXPECT_EQ(seed, std::unexpected(TrackedError::git_failed("fatal: refused\n")));
  // Nothing half-made is left: not at `seed`, not beside it.
  EXPECT_EQ(names_in(tracked_root()), std::vector<std::string>{});
}

// A directory with content but no HEAD is not taken over: the caller gets an error, the content
// stays, and no directory of the attempt remains beside it.
TEST(Bootstrap, SeedHoldingSomethingElseIsAnIoErrorAndIsKept) {
  const TempHome home;
  write_text(seed_path() / "notes.txt", "not a repository");
  auto seed = bootstrap_tracked_repo();
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error().kind, TrackedError::Kind::Io) << debug_string(seed.error());
  EXPECT_EQ(read_text(seed_path() / "notes.txt"), "not a repository");
  EXPECT_EQ(names_in(tracked_root()), std::vector<std::string>{"seed"});
}

TEST(Bootstrap, AnEmptySeedDirectoryIsReplacedByTheRepository) {
  const TempHome home;
  fs::create_directories(seed_path());
  auto seed = bootstrap_tracked_repo();
  ASSERT_TRUE(seed) << debug_string(seed.error());
  EXPECT_EQ(git_ok(seed_path(), {"log", "--format=%s", "main"}), "init: tracked seed");
}

TEST(Bootstrap, AKilledSeedingLeavesNoRepositoryAndItsRemainsAreRemoved) {
  const TempHome home;
  // What a builder that was killed half-way leaves: a repository under
  // construction with HEAD and no main. Its process has ended.
  const fs::path abandoned = tracked_root() / ("seed." + std::to_string(ended_process_id()) + "-0.tmp");
  git_ok(tracked_root(), {"init", "-q", "--bare", abandoned.string()});
  // One of this process's, still being built, is left alone.
  const fs::path building = tracked_root() / ("seed." + std::to_string(platform::this_process_id()) + "-999.tmp");
  fs::create_directories(building);

  auto seed = bootstrap_tracked_repo();
  ASSERT_TRUE(seed) << debug_string(seed.error());
  EXPECT_EQ(git_ok(seed_path(), {"log", "--format=%s", "main"}), "init: tracked seed");
  // Both directories have the same form of name and differ in the process id: the one of the ended
  // process is removed, the one of this live process stays.
  EXPECT_EQ(names_in(tracked_root()), (std::vector<std::string>{"seed", building.filename().string()}));
}

TEST(Bootstrap, HungSeedCommandTimesOut) {
  const TempHome home;
  StandIns stand_ins;
  stand_ins.add_git("case \" $* \" in *\" init \"*) exec sleep 10;; esac");
  const auto start = std::chrono::steady_clock::now();
  auto seed = bootstrap_tracked_repo();
  EXPECT_LT(seconds_since(start), 8.0);
  ASSERT_FALSE(seed);
  EXPECT_EQ(seed.error(), TrackedError::git_failed("git timed out"));
  EXPECT_EQ(to_string(seed.error()), "git failed: git timed out");
}

}  // namespace
}  // namespace qel::test
