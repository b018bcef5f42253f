/*
 * Tests a sync run on request and the switching of sync on and off, through the settings record
 * that both read and write. A test mostly makes a home with its own remote, commits as the agent,
 * alters the record, the remote or the repository, then calls sync_agent or enable_sync and
 * compares the result with the saved record and with what git shows. GitLog lists the git commands
 * run once it exists or, given a shell snippet, makes chosen ones fail, so its place within a test
 * decides which calls it sees.
 */
#include "qel/sync.hpp"

#include <gtest/gtest.h>

#include "agent_home.hpp"
#include "agent_repo.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/retry_rules.hpp"

namespace qel::test {
namespace {

// Edits the saved record directly: loads it whole, lets `change` alter it and saves it again.
// Unlike enable_sync, it leaves git's origin alone and clears no failure fields. When the save
// fails, ASSERT returns from this helper only; the calling test goes on.
template <class Change>
void update_settings(Change change) {
  SyncSettings settings = load_sync_settings();
  change(settings);
  ASSERT_FALSE(save_sync_settings(settings));
}

// The state is weighed before the failure count: a declined sync with 3 failures on record is Off,
// not BackingOff. Among enabled records the count and the retry stamp decide.
TEST(SyncStatus, TellsHowTheSyncStandsNow) {
  const struct {
    const char* name;
    SyncSettings settings;
    SyncHealth health;
  } cases[] = {
      {"unset", {}, SyncHealth::Off},
      {"declined", {.state = SyncState::Declined, .consecutive_failures = 3}, SyncHealth::Off},
      {"remind later", {.state = SyncState::RemindLater}, SyncHealth::Off},
      {"failing", {.state = SyncState::Failing, .last_failure_reason = "remote-404"}, SyncHealth::Failing},
      {"enabled", {.state = SyncState::Enabled}, SyncHealth::Healthy},
      {"back-off over",
       {.state = SyncState::Enabled,
        .consecutive_failures = 2,
        .next_retry_after_ts = next_retry_after(now_stamp(), -5)},
       SyncHealth::RetryDue},
      {"back-off stamp unreadable",
       {.state = SyncState::Enabled, .consecutive_failures = 1, .next_retry_after_ts = "~"},
       SyncHealth::BackingOff},
  };
  // No row yields a countdown. A stamp that cannot be read, such as "~", still holds the sync
  // back, but there is no number of seconds to tell; a stamp 5 seconds in the past makes the retry
  // due instead.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const SyncStatus status = sync_status(row.settings);
    EXPECT_EQ(status.health, row.health);
    EXPECT_EQ(status.retry_in_seconds, std::nullopt);
  }
  // The one case with a countdown: the stamp lies 240 seconds ahead, so the rest is at most 240
  // and shrinks while the test runs.
  const SyncStatus backing_off = sync_status({.state = SyncState::Enabled,
                                              .consecutive_failures = 1,
                                              .next_retry_after_ts = next_retry_after(now_stamp(), 240)});
  EXPECT_EQ(backing_off.health, SyncHealth::BackingOff);
  ASSERT_TRUE(backing_off.retry_in_seconds);
  EXPECT_GE(*backing_off.retry_in_seconds, 200);  // far from the target: the clock moves on
  EXPECT_LE(*backing_off.retry_in_seconds, 240);
  EXPECT_EQ(to_string(SyncHealth::BackingOff), "backing-off");
  EXPECT_EQ(to_string(SyncHealth::RetryDue), "retry-due");
}

TEST(SecondsUntil, CountsFromNowAndReadsOnlyStamps) {
  // A stamp one hour back counts as about -3600, so adding 3600 leaves nearly 0. Past stamps give
  // negative numbers, not nothing.
  EXPECT_LE(std::abs(*seconds_until(next_retry_after(now_stamp(), -3600)) + 3600), 60);
  // Midnight at +02:00 is 22:00 UTC on the day before, so both stamps name one moment. Each call
  // reads the clock for itself, hence the allowance of one second.
  EXPECT_LE(std::abs(*seconds_until("2001-01-01T00:00:00+02:00") - *seconds_until("2000-12-31T22:00:00Z")), 1);
  EXPECT_EQ(seconds_until("soon"), std::nullopt);
}

TEST(SyncAgent, RunsTheSyncAndReportsItsOutcome) {
  AgentHome home;
  // The last argument serves twice: it becomes the commit's subject and, with a line break added,
  // the content of the file. Later tests look for "first" in the log and "first\n" in a.md.
  home.commit("tolvo", "a.md", "first");
  auto report = sync_agent("tolvo", BackOff::Honour);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->result, SyncRunResult::Synced);
  EXPECT_EQ(report->reason, std::nullopt);
  EXPECT_FALSE(report->aborted_rebase);
  // Equal commit ids on both sides show that the push really arrived, which the report alone would
  // not prove.
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(home.seed(), {"rev-parse", "a-tolvo"}));
}

TEST(SyncAgent, WiresOriginOfAWorktreeMadeWhileSyncWasOff) {
  AgentHome home;
  ASSERT_FALSE(disable_sync());
  home.commit("tolvo", "a.md", "first");
  ASSERT_EQ(git_in(home.worktree("tolvo"), {"remote"}).out, "");
  // Set through the record and not with enable_sync, which would add the origin itself; here
  // sync_agent has to find it missing and add it.
  update_settings([](SyncSettings& s) { s.state = SyncState::Enabled; });
  EXPECT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
  EXPECT_EQ(git_ok(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "first");
}

TEST(SyncAgent, AFailureIsCountedAndBacksOffUnlessIgnored) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // A path that can never exist, and no temporary name in git's error text
  // (its digits could hold "404", which reads as a missing remote).
  const std::string missing = "/dev/null/remote.git";
  // Enabling succeeds although nothing answers at this path, so the failure below comes from the
  // sync run.
  ASSERT_TRUE(enable_sync(missing));

  auto failed = sync_agent("tolvo", BackOff::Honour);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result, SyncRunResult::Failed);
  ASSERT_TRUE(failed->reason);
  EXPECT_TRUE(failed->reason->starts_with("nonzero: fatal: '" + missing + "' does not appear to be a git repository"))
      << *failed->reason;
  const SyncSettings recorded = load_sync_settings();
  EXPECT_EQ(recorded.consecutive_failures, 1u);
  // The report repeats what was saved: the caller and a later load see the same reason and the
  // same retry stamp.
  EXPECT_EQ(failed->reason, recorded.last_failure_reason);
  EXPECT_EQ(failed->retry_after, recorded.next_retry_after_ts);

  // Created after the failed run, so the log holds only what the next call does.
  GitLog log;
  const auto held = sync_agent("tolvo", BackOff::Honour);
  EXPECT_EQ(held->result, SyncRunResult::BackingOff);
  EXPECT_EQ(held->retry_after, recorded.next_retry_after_ts);
  EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "no git while the back-off holds";
  // A run that was held back is not a failure: the count stays at 1 and the back-off does not
  // grow.
  EXPECT_EQ(load_sync_settings().consecutive_failures, 1u);

  // Ignore passes over the back-off but not over the bookkeeping: the new failure raises the count
  // to 2.
  EXPECT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::Failed);
  EXPECT_EQ(load_sync_settings().consecutive_failures, 2u);
  // Enabling again clears the failure record. Without that, the next run, which honours the
  // back-off, would be held although the remote is now a good one.
  ASSERT_TRUE(enable_sync(platform::path_to_text(home.remote())));
  EXPECT_EQ(sync_agent("tolvo", BackOff::Honour)->result, SyncRunResult::Synced);
}

TEST(SyncAgent, AMissingRemoteRepositoryStopsTheSync) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // The push fails with "Repository not found", as hosting services say it.
  GitLog log(R"(case "$*" in *" push "*) echo "remote: Repository not found." >&2; exit 128;; esac)");
  const auto report = sync_agent("tolvo", BackOff::Honour);
  // A missing repository is treated apart from other failures: no retry time is set and the state
  // turns to Failing, since waiting would not bring the repository back.
  EXPECT_EQ(report->result, SyncRunResult::RemoteMissing);
  EXPECT_EQ(report->reason, "remote-404");
  EXPECT_EQ(report->retry_after, std::nullopt);
  EXPECT_EQ(load_sync_settings().state, SyncState::Failing);
  // Ignore lifts only the back-off, not the state: a Failing sync stays stopped even for a run on
  // request.
  EXPECT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::NotEnabled);
}

TEST(SyncAgent, AbortsARebaseLeftInProgressAndSaysSo) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // Git keeps the state of a running rebase in this directory of the worktree's administrative
  // files. An empty one is enough for the sync to take a rebase as unfinished.
  fs::create_directories(home.admin("tolvo") / "rebase-merge");
  const auto report = sync_agent("tolvo", BackOff::Honour);
  EXPECT_TRUE(report->aborted_rebase);
  // The abort is also counted in the saved record, so it can be seen after the report is gone.
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

TEST(SyncAgent, RunsNothingWhereItCannot) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  GitLog log;
  // "ghost" is a valid id without a worktree, which is a result of the run; "a b" is no valid id,
  // which is an error and leaves no report to read.
  EXPECT_EQ(sync_agent("ghost", BackOff::Ignore)->result, SyncRunResult::NoWorktree);
  EXPECT_EQ(sync_agent("a b", BackOff::Ignore).error(), TrackedError::invalid_id("a b"));
  ASSERT_FALSE(disable_sync());
  EXPECT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::NotEnabled);
  // Only the question whether the ghost has a branch.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[] " + private_command(home.seed(),
                                                                          "rev-parse --verify -q "
                                                                          "refs/heads/a-ghost")});
  EXPECT_EQ(to_string(SyncRunResult::NoWorktree), "no-worktree");
}

// Two losses, one cure: either the directory is gone while git still has it on record, or the
// directory is there and git has forgotten it. The branch survives both, so the committed file can
// be had from it again.
TEST(SyncAgent, MakesADeletedWorktreeOrItsLostRecordAgainFromItsBranch) {
  for (const bool record_only : {false, true}) {
    SCOPED_TRACE(record_only ? "git's record of the worktree deleted" : "the worktree deleted");
    AgentHome home;
    home.commit("tolvo", "a.md", "first");
    fs::remove_all(record_only ? home.admin("tolvo") : home.worktree("tolvo"));
    const auto report = sync_agent("tolvo", BackOff::Ignore);
    ASSERT_TRUE(report) << debug_string(report.error());
    EXPECT_EQ(report->result, SyncRunResult::Synced);
    EXPECT_EQ(read_text(home.worktree("tolvo") / "a.md"), "first\n");
    EXPECT_EQ(git_ok(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "first");
  }
}

TEST(SyncAgent, TellsEachStepAndWhetherTheFailureIsTheRemotes) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  std::vector<std::string> steps;
  // Notes each step as its name and its time limit in seconds. Rounding up lets a limit slightly
  // below 30 seconds still read as 30.
  const auto note = [&steps](const SyncStep& step) {
    steps.push_back(std::string(step.name) + " " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(step.limit).count()));
  };
  EXPECT_FALSE(sync_agent("tolvo", BackOff::Ignore, note)->every_agent_would_fail);
  // The remote is empty: asked for main, it gets main, then the branch.
  EXPECT_EQ(steps, (std::vector<std::string>{"fetch 30", "push 30", "push 30"}));
  // Only the record changes; origin still names the old remote. The run has to follow the record,
  // or it would succeed against the old one.
  update_settings([&](SyncSettings& s) { s.remote_url = platform::path_to_text(home.home.path() / "gone.git"); });
  const auto report = sync_agent("tolvo", BackOff::Ignore);
  EXPECT_EQ(report->result, SyncRunResult::Failed);
  // The remote itself cannot be reached, so a run for another agent would meet the same failure.
  EXPECT_TRUE(report->every_agent_would_fail);
}

TEST(EnableSync, ClearsTheFailureRecordAndKeepsTheRest) {
  AgentHome home;
  // Every field is set, so the comparisons below show for each one whether it was cleared or kept.
  const SyncSettings failing{.state = SyncState::Failing,
                             .remote_url = "old.git",
                             .acked_ts = "2001-01-01T00:00:00Z",
                             .consecutive_failures = 4,
                             .recovered_aborts = 2,
                             .last_failure_ts = "2001-01-01T00:00:00Z",
                             .last_failure_reason = "remote-404",
                             .next_retry_after_ts = "2001-01-01T01:00:00Z"};
  ASSERT_FALSE(save_sync_settings(failing));
  const std::string fresh = platform::path_to_text(home.home.path() / "new.git");
  const auto enabled = enable_sync(fresh);
  ASSERT_TRUE(enabled);
  // Nothing was committed in this home, so there is no repository whose origin could be set;
  // enabling succeeds all the same.
  EXPECT_EQ(enabled->origin, OriginChange::NoRepository);
  // The acknowledgement and the count of recovered aborts outlive the change. The failure count,
  // its time, its reason and the retry stamp go back to their defaults.
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled,
                                                .remote_url = fresh,
                                                .acked_ts = "2001-01-01T00:00:00Z",
                                                .recovered_aborts = 2}));
  ASSERT_FALSE(disable_sync());
  // Disabling changes the state alone and keeps the URL.
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Declined,
                                                .remote_url = fresh,
                                                .acked_ts = "2001-01-01T00:00:00Z",
                                                .recovered_aborts = 2}));
  EXPECT_EQ(enable_sync("").error(), std::errc::invalid_argument);
}

TEST(EnableSync, PointsOriginOfTheRepositoryAtTheUrl) {
  AgentHome home;
  ASSERT_FALSE(disable_sync());
  home.commit("tolvo", "a.md", "first");  // made while sync was off: no origin
  const std::string remote = platform::path_to_text(home.remote());
  // The steps build on each other and must run in this order: the first adds origin, the second
  // finds the same URL there, and the third replaces it and returns the former URL as its detail.
  const struct {
    const char* name;
    std::string url;
    OriginChange change;
    std::string detail;
  } steps[] = {
      {"added", remote, OriginChange::Added, ""},
      {"same URL", remote, OriginChange::Unchanged, ""},
      {"new URL", platform::path_to_text(home.home.path() / "elsewhere.git"), OriginChange::Repointed, remote},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto enabled = enable_sync(step.url);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->origin, step.change);
    EXPECT_EQ(enabled->detail, step.detail);
    // Every worktree shares the repository's origin.
    EXPECT_EQ(git_ok(home.worktree("tolvo"), {"remote", "get-url", "origin"}), step.url);
  }
}

TEST(EnableSync, ChangesNothingWhenOriginCannotBeSet) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  const SyncSettings before = load_sync_settings();
  // Makes only the re-pointing of origin fail. The commit above was made with sync on, so origin
  // exists and set-url is the command that runs.
  GitLog log(R"(case "$*" in *" remote set-url "*) echo "error: could not lock config file" >&2; exit 255;; esac)");
  const auto enabled = enable_sync("other.git");
  // This failure comes inside a returned value, not as an error, so a caller must look at `origin`
  // before taking sync as enabled.
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->origin, OriginChange::Failed);
  EXPECT_EQ(enabled->detail, "git exited with an error: error: could not lock config file\n");
  EXPECT_EQ(load_sync_settings(), before) << "nothing is saved";
}

TEST(EnableSync, RefusesAUrlGitWouldMisreadAndChangesNothing) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  const SyncSettings before = load_sync_settings();
  const struct {
    std::string url;
    const char* problem;
  } cases[] = {
      {"", "must not be empty"},
      {"-x", "must not start with '-' (git would read it as an option)"},
      {"--upload-pack=touch pwned", "must not start with '-' (git would read it as an option)"},
      {"remote.git\n[core]", "must not hold control characters"},
      {"remote\x7f.git", "must not hold control characters"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(remote_url_problem(row.url), row.problem);
    EXPECT_EQ(enable_sync(row.url), std::unexpected(std::make_error_code(std::errc::invalid_argument)));
    // A refusal must come before both changes: neither the record nor git's origin may have moved.
    EXPECT_EQ(load_sync_settings(), before);
    EXPECT_EQ(git_ok(home.seed(), {"config", "--get", "remote.origin.url"}), platform::path_to_text(home.remote()));
  }
  EXPECT_EQ(remote_url_problem("git@example.com:me/agents.git"), std::nullopt);
}

TEST(EnableSync, KeepsALocalPathAbsoluteAndAUrlAsGiven) {
  AgentHome home;
  // Relative paths are resolved against the current directory, so the test moves into the home to
  // know the outcome.
  const CurrentDir inside(home.home.path());
  const std::string here = platform::path_to_text(home.home.path());
  // A path is made absolute and tidied, so "./sub/../remote.git" loses its detour though "sub"
  // does not exist. A colon before the first slash marks a host; a leading "./" puts a slash
  // before it and makes the text a path again.
  const struct {
    const char* given;
    std::string kept;
  } cases[] = {
      {"remote.git", here + "/remote.git"},
      {"./sub/../remote.git", here + "/remote.git"},
      {"dir:with/colon.git", "dir:with/colon.git"},  // host "dir", as git reads it
      {"./dir:with/colon.git", here + "/dir:with/colon.git"},
      {"/srv/agents.git", "/srv/agents.git"},
      {"git@example.com:me/agents.git", "git@example.com:me/agents.git"},
      {"https://example.com/me/agents.git", "https://example.com/me/agents.git"},
      {"file:///srv/agents.git", "file:///srv/agents.git"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.given);
    // Fails the question to the remote, so the made-up hosts are not contacted; enabling does not
    // depend on the answer.
    const GitLog no_probe(R"(case "$*" in *" ls-remote "*) exit 1;; esac)");
    const auto enabled = enable_sync(row.given);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->remote_url, row.kept);
    EXPECT_EQ(load_sync_settings().remote_url, row.kept);
  }
}

TEST(EnableSync, SaysWhetherTheRemoteAnswersAndEnablesEitherWay) {
  AgentHome home;
  const std::string remote = platform::path_to_text(home.remote());
  EXPECT_EQ(enable_sync(remote)->unanswered, std::nullopt);
  const std::string gone = platform::path_to_text(home.home.path() / "gone.git");
  const auto offline = enable_sync(gone);
  ASSERT_TRUE(offline);
  // The answer is git's own message without the "nonzero: " that a failed sync run puts before it.
  EXPECT_EQ(offline->unanswered, "fatal: '" + gone + "' does not appear to be a git repository");
  EXPECT_EQ(load_sync_settings().remote_url, gone);
  EXPECT_EQ(load_sync_settings().state, SyncState::Enabled);
}

TEST(EnableSync, AFailedSaveLeavesOriginAsItWas) {
  for (const bool had_origin : {true, false}) {
    SCOPED_TRACE(had_origin ? "origin re-pointed" : "origin added");
    AgentHome home;
    // With sync off, the commit makes a repository without an origin, so undoing means removing
    // the origin again; otherwise it means restoring the former URL.
    if (!had_origin) {
      ASSERT_FALSE(disable_sync());
    }
    home.commit("tolvo", "a.md", "first");
    // Uses git_in, since git config exits with an error when there is no origin; the empty output
    // is then the state to compare with.
    const std::string before = git_in(home.seed(), {"config", "--get-all", "remote.origin.url"}).out;
    // A directory in the place of the file makes the save fail. It has to come after the commit
    // and disable_sync, which need a working settings file.
    fs::remove(home.home.path() / "settings.json");
    fs::create_directory(home.home.path() / "settings.json");
    EXPECT_EQ(enable_sync("other.git"), std::unexpected(std::make_error_code(std::errc::is_a_directory)));
    EXPECT_EQ(git_in(home.seed(), {"config", "--get-all", "remote.origin.url"}).out, before);
    EXPECT_EQ(disable_sync(), std::errc::is_a_directory);
  }
}

}  // namespace
}  // namespace qel::test
