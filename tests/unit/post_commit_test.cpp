/*
 * Runs the sync that follows a commit against a real bare remote and checks three things: which
 * git commands it started, what the tips and files became, and what failure record it left.
 * SyncedAgent supplies a worktree with one unpushed commit, and a GitLog made after that setup
 * sees the commands from there on, some of them answered by a small script. Tests enter through
 * post_commit_sync, which obeys the sync state and the back-off, through sync_steps with the
 * back-off ignored, or through push_to_origin, which leaves recording to its caller. An outcome
 * lands in the home's settings or in the branch's own record. The later tests take the parts
 * singly: recording, telling failures apart, retry budgets and delays.
 */
#include "common/sync/post_commit.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "agent_repo.hpp"
#include "common/git/worktree_files.hpp"
#include "common/platform/clock.hpp"
#include "common/sync/race_retries.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/wire.hpp"
#include "qel/home.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The largest 32-bit unsigned value: a counter that stands here has to stay, since one more would
// wrap it to 0 and bring back the shortest delay.
constexpr std::uint32_t kMaxCount = 4294967295u;
// Before a push: what it would send, then the objects not yet scanned.
constexpr const char* kScanned = "rev-list --objects a-agent --not --remotes=origin --";
// With --batch git takes object names from its input, so one process can read however many objects
// the listing named.
constexpr const char* kRead = "cat-file --batch";

// An agent repository with sync enabled, "origin" wired to the bare remote
// and one payload commit on the agent's branch.
struct SyncedAgent : AgentRepo {
  // The commit is made but not synced, so the remote still lacks both main and the agent's branch
  // when a test begins. Tests that need them there call post_commit_sync once first.
  SyncedAgent() {
    enable_sync();
    wire_origin(worktree);
    commit_file("notes.md", "first\n", "first payload");
  }

  // Asks the bare repository itself, not the worktree's remote-tracking ref, so a match with
  // local_tip() shows that the push arrived.
  [[nodiscard]] std::string remote_tip() const { return tip(remote, branch); }
  [[nodiscard]] std::string local_tip() const { return tip(worktree, "HEAD"); }
  // The line the log holds for git run in this worktree with `args`; tests compare whole lines, so
  // order and arguments both count.
  [[nodiscard]] std::string run(std::string_view args) const { return logged(worktree, args); }
  // How the run asks whether the branch holds the remote's tip.
  [[nodiscard]] std::string holds(const std::string& remote_tip) const {
    // The answer is yes when the remote's tip is already in the branch's history; otherwise its
    // commits have to be brought in before a push can be a fast-forward. Callers pass a tip they
    // took earlier, because the sync under test moves the remote's.
    return run("merge-base --is-ancestor " + remote_tip + " refs/heads/a-agent");
  }
  // A commit on the remote's branch by another machine (a clone of the
  // remote), writing `file`.
  void push_from_elsewhere(const std::string& file, const std::string& content) const {
    // The clone is made on the first call and used again by later ones. It checks out the agent's
    // branch, so the remote must have that branch already: sync once before calling this.
    const fs::path other = home.path() / "other";
    if (!fs::exists(other)) git_ok(home.path(), {"clone", "-q", "-b", branch, remote.string(), other.string()});
    // Between two calls the agent may have pushed. Without this pull the clone would be behind and
    // its own push would be refused.
    git_ok(other, {"pull", "-q", "--rebase", "origin", branch});
    write_text(other / file, content);
    commit_all(other, "elsewhere: " + file);
    git_ok(other, {"push", "-q", "origin", branch});
  }
};

// Changes the stored record through `change`.
template <class Change>
void update_settings(Change change) {
  // Loading first keeps the fields that `change` leaves alone, such as the enabled state and the
  // remote's URL the fixture stored.
  SyncSettings settings = load_sync_settings();
  change(settings);
  ASSERT_FALSE(save_sync_settings(settings));
}

// `stamp` plus `seconds`, as the library writes it.
std::string stamp_plus(const std::string& stamp, std::int64_t seconds) {
  // Sixty seconds after 2001-01-01T00:00:00Z gives 2001-01-01T00:01:00Z. A stamp that does not
  // parse becomes a text in angle brackets, which equals no stored stamp, so the comparison fails
  // and shows the bad value.
  const auto start = parse_rfc3339(stamp);
  return start ? format_stamp(*start + std::chrono::seconds(seconds)) : "<unreadable " + stamp + ">";
}

TEST(PostCommitSync, DoesNothingUnlessEnabled) {
  SyncedAgent agent;
  for (const char* state : {"unset", "declined", "remind-later", "failing"}) {
    SCOPED_TRACE(state);
    // Compact text: any save would rewrite it indented.
    const std::string text = std::string(R"({"sync":{"state":")") + state + R"(","remote_url":"r.git"}})";
    // Replaces the settings the fixture stored, so its enabled state does not reach the run. Each
    // state gets a remote URL, which leaves the state as the reason for doing nothing.
    write_text(agent.home.path() / "settings.json", text);
    GitLog log;
    post_commit_sync(agent.branch, agent.worktree);
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_EQ(read_text(agent.home.path() / "settings.json"), text);
  }
}

TEST(PostCommitSync, FirstSyncPushesMainThenTheBranchAndClearsTheFailureRecord) {
  SyncedAgent agent;
  // The retry stamp lies in the past, so the back-off lets the run start although two failures are
  // on record. All four fields must be gone afterwards.
  update_settings([](SyncSettings& s) {
    s.consecutive_failures = 2;
    s.last_failure_ts = "2001-01-01T00:00:00Z";
    s.last_failure_reason = "timeout";
    s.next_retry_after_ts = "2001-01-01T00:05:00Z";
  });
  GitLog log;
  post_commit_sync(agent.branch, agent.worktree);
  // The remote is empty: nothing to fetch or rebase onto, and no failure to
  // record. main goes first, so a hosting service makes it the default
  // branch.
  EXPECT_EQ(log.lines(), (Lines{agent.run("fetch origin main"), agent.run("push origin main"),
                                agent.run(kScanned), agent.run(kRead), agent.run("push origin a-agent")}));
  EXPECT_EQ(agent.remote_tip(), agent.local_tip());
  EXPECT_EQ(AgentRepo::tip(agent.remote, "main"), AgentRepo::tip(agent.repo, "main"));
  // Compares the whole record: the fields not named here have their defaults, so a leftover count,
  // reason or stamp would fail this.
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = agent.remote.string()}));
}

TEST(PostCommitSync, WhenTheRemoteBroughtNothingItOnlyPushesAndLeavesTheWorktreeAlone) {
  SyncedAgent agent;
  // This first sync brings main and the branch to the remote, so the run logged below has one new
  // commit to send and nothing to ask about main.
  post_commit_sync(agent.branch, agent.worktree);
  const std::string pushed = agent.remote_tip();
  agent.commit_file("notes.md", "second\n", "second payload");
  // An uncommitted edit of a tracked file and an untracked file: a rebase would have to put the
  // edit aside first, so both show whether the run kept its hands off the worktree.
  write_text(agent.worktree / "notes.md", "not committed\n");
  write_text(agent.worktree / "scratch.txt", "untracked\n");

  GitLog log;
  post_commit_sync(agent.branch, agent.worktree);
  // Nothing fetched, nothing stashed or rebased, nothing of the worktree
  // touched, the remote not asked about main again: the push alone.
  EXPECT_EQ(log.lines(),
            (Lines{agent.run(kScanned), agent.run(kRead), agent.run("push origin a-agent")}));
  EXPECT_EQ(agent.remote_tip(), agent.local_tip());
  EXPECT_EQ(git_ok(agent.remote, {"log", "--format=%s", agent.branch}),
            "second payload\nfirst payload\ninit: tracked seed");
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = agent.remote.string()}));
  EXPECT_EQ(read_text(agent.worktree / "notes.md"), "not committed\n");
  EXPECT_EQ(read_text(agent.worktree / "scratch.txt"), "untracked\n");
  EXPECT_EQ(git_ok(agent.worktree, {"stash", "list"}), "");
}

TEST(PostCommitSync, APushRefusedForWhatTheRemoteBroughtFetchesAndIntegratesItThenPushesAgain) {
  SyncedAgent agent;
  post_commit_sync(agent.branch, agent.worktree);
  agent.push_from_elsewhere("plan.md", "plan\n");
  // Taken before the sync, whose second push moves the remote's tip past this commit.
  const std::string elsewhere = agent.remote_tip();
  agent.commit_file("notes.md", "second\n", "second payload");

  GitLog log;
  post_commit_sync(agent.branch, agent.worktree);
  const Lines lines = log.lines();
  // Six lines lead up to the finding that the branch lacks the remote's tip, and one more is the
  // final push. The steps between them, which do the integrating, are left open here.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
            (Lines{agent.run(kScanned), agent.run(kRead), agent.run("push origin a-agent"),
                   agent.run("fetch origin a-agent"), agent.run("rev-parse -q --verify refs/remotes/origin/a-agent"),
                   agent.holds(elsewhere)}));
  EXPECT_EQ(lines.back(), agent.run("push origin a-agent"));
  // The local commit sits on top of the other machine's with no merge commit between them: it was
  // replayed, not merged.
  EXPECT_EQ(git_ok(agent.remote, {"log", "--format=%s", agent.branch}),
            "second payload\nelsewhere: plan.md\nfirst payload\ninit: tracked seed");
  EXPECT_EQ(agent.local_tip(), agent.remote_tip());
  EXPECT_EQ(read_text(agent.worktree / "plan.md"), "plan\n");
  EXPECT_EQ(git_ok(agent.worktree, {"status", "--porcelain"}), "");
  // The first push was refused, but the run ended well, so that refusal leaves no trace in the
  // record.
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = agent.remote.string()}));

  // A remote tip this repository fetched already, which git then refuses
  // as "non-fast-forward" rather than "fetch first", is brought in too.
  agent.push_from_elsewhere("plan.md", "plan v2\n");
  git_ok(agent.worktree, {"fetch", "-q", "origin", agent.branch});
  agent.commit_file("notes.md", "third\n", "third payload");
  post_commit_sync(agent.branch, agent.worktree);
  EXPECT_EQ(read_text(agent.worktree / "plan.md"), "plan v2\n");
  EXPECT_EQ(agent.local_tip(), agent.remote_tip());
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = agent.remote.string()}));
}

TEST(PostCommitSync, AReplayThatWorkedDoesNotClearTheCountOfAPushTheRemoteKeepsRefusing) {
  SyncedAgent agent;
  post_commit_sync(agent.branch, agent.worktree);
  const fs::path hook = agent.remote / "hooks" / "pre-receive";
  // Two rounds are needed: if a replay that worked cleared the count, the second round would read
  // 1 again instead of 2. The runs ignore the back-off, since the first refusal would otherwise
  // hold the second run.
  for (const std::uint32_t failures : {1u, 2u}) {
    SCOPED_TRACE(failures);
    const std::string plan = "plan " + std::to_string(failures) + "\n";
    agent.push_from_elsewhere("plan.md", plan);
    // From here on the remote takes no push of this machine's.
    write_script(hook, "echo 'refused by policy' >&2\nexit 1\n");
    agent.commit_file("notes.md", plan, "payload");
    (void)sync_steps(agent.branch, linked(agent.worktree), BackOff::Ignore);
    // The hook refuses every push, the other machine's too, so it has to go before the next round
    // pushes from elsewhere.
    fs::remove(hook);
    // The replay onto what the remote brought worked; the push after it
    // was refused, and that is the run's one outcome.
    EXPECT_EQ(read_text(agent.worktree / "plan.md"), plan);
    EXPECT_EQ(load_branch_record(agent.repo, agent.branch).consecutive_failures, failures);
  }
}

TEST(SyncSteps, OneRunOfABranchAtATimeOnThisMachine) {
  SyncedAgent agent;
  const LinkedWorktree worktree = linked(agent.worktree);
  // A wait of 0 ms: the lock is free at this point, and the test takes it at once or fails.
  auto held = lock_sync(worktree, 0ms);
  ASSERT_TRUE(held);
  // Held in an optional so that the test can let go of the lock in the middle, while the other
  // thread is waiting for it.
  std::optional<platform::FileLock> lock(std::move(*held));
  GitLog log;
  std::thread run([&] { (void)sync_steps(agent.branch, worktree, BackOff::Ignore); });
  // A bound far beyond a run's start: it waits for the holder instead.
  std::this_thread::sleep_for(1s);
  // A second has passed and no git has started: the run takes the lock before its first command.
  EXPECT_EQ(log.lines(), Lines{});
  // Must come before the join: the run waits for this lock, and the join waits for the run.
  lock.reset();
  run.join();
  EXPECT_FALSE(log.lines().empty());
  EXPECT_EQ(agent.local_tip(), agent.remote_tip());
}

TEST(SyncSteps, APushThatBringsNothingInDoesNotWaitForAHolderOfTheWorktree) {
  SyncedAgent agent;
  const LinkedWorktree worktree = linked(agent.worktree);
  // A commit of another process holds the worktree (up to a minute).
  const auto held = lock_worktree(worktree);
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  const SyncRun run = sync_steps(agent.branch, worktree, BackOff::Ignore);
  // Far less than the minute a commit may hold the worktree, so a run that waited for the holder
  // would not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Two separate questions: whether the run came to an outcome at all, and then whether that
  // outcome is a success.
  ASSERT_TRUE(run.outcome);
  EXPECT_TRUE(*run.outcome);
  EXPECT_EQ(agent.local_tip(), agent.remote_tip());
}

TEST(PostCommitSync, ReplaysLocalCommitsForAUserWithoutAGitIdentity) {
  SyncedAgent agent;
  post_commit_sync(agent.branch, agent.worktree);
  // Another machine moves the remote branch on, so the next sync must
  // replay the local commit on top of it: git needs a committer for that.
  const fs::path other = agent.home.path() / "other";
  git_ok(agent.home.path(), {"clone", "-q", "--branch", agent.branch, agent.remote.string(), other.string()});
  write_text(other / "remote.md", "from elsewhere\n");
  AgentRepo::commit_all(other, "remote payload");
  git_ok(other, {"push", "-q", "origin", agent.branch});
  // The last commit that may lean on an identity of the surroundings; the environment is changed
  // after it so that the setup itself can still commit.
  agent.commit_file("notes.md", "local\n", "local payload");

  // From here on git has no identity of the user's to fall back on.
  const fs::path config = agent.home.path() / "no-identity.gitconfig";
  // useConfigOnly stops git from making up a name and address from the login and host name.
  // Without it the replay could succeed on a guessed identity and prove nothing.
  write_text(config, "[user]\n\tuseConfigOnly = true\n");
  // The first variable puts this file in place of the user's configuration, the second leaves out
  // the system's. What identity the replay has must then come from the sync or the repository.
  const ScopedEnv global("GIT_CONFIG_GLOBAL", config.string());
  const ScopedEnv system("GIT_CONFIG_NOSYSTEM", "1");
  post_commit_sync(agent.branch, agent.worktree);

  EXPECT_EQ(git_ok(agent.remote, {"log", "--format=%s", agent.branch}),
            "local payload\nremote payload\nfirst payload\ninit: tracked seed");
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = agent.remote.string()}));
}

TEST(PostCommitSync, MissingRemoteStopsSyncingWithoutCounting) {
  SyncedAgent agent;
  // A count other than zero shows both that it is not raised and that it is not cleared.
  update_settings([](SyncSettings& s) { s.consecutive_failures = 2; });
  {
    // The script answers pushes alone. The block around it ends this log before the next one is
    // made, so the second run meets no scripted failure.
    GitLog log(
        R"(case "$*" in *" push "*) printf 'remote: Repository not found.\nfatal: not found\n' >&2; exit 128;; esac)");
    post_commit_sync(agent.branch, agent.worktree);
    // The remote lacks main: its push finds the repository missing, and
    // the run ends there.
    EXPECT_EQ(log.lines().back(), agent.run("push origin main"));
  }
  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.state, SyncState::Failing);
  EXPECT_EQ(after.last_failure_reason, "remote-404");
  // A stamp such as 2000-01-01T00:00:00Z is 20 characters long.
  EXPECT_EQ(after.last_failure_ts.value_or("").size(), 20u);
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_EQ(after.next_retry_after_ts, std::nullopt);

  GitLog next;
  // The state is now failing, not enabled, so this run starts no git at all. No retry stamp was
  // set, so it is the state that stops it.
  post_commit_sync(agent.branch, agent.worktree);
  EXPECT_EQ(next.lines(), Lines{});
}

TEST(PostCommitSync, AHugeErrorTextIsKeptCutToItsBeginningAndEnd) {
  SyncedAgent agent;
  // 8 MiB of two-byte characters between git's first and last lines, as a
  // server's error page would come: the cut falls inside a character
  // unless it looks for the character's start.
  GitLog log(R"(case "$*" in *" push "*)
    { printf 'remote: first line\n'; yes 'é' | head -c 8388606; printf '\nfatal: last line\n'; } >&2; exit 1;;
  esac)");
  post_commit_sync(agent.branch, agent.worktree);
  const std::string reason = load_sync_settings().last_failure_reason.value_or("<none>");
  // The bound covers the kept beginning and end together with the "nonzero: " prefix and the line
  // that tells how much was cut.
  EXPECT_LE(reason.size(), 4200u);
  EXPECT_TRUE(reason.starts_with("nonzero: remote: first line\n\u00e9\n\u00e9")) << reason.substr(0, 100);
  EXPECT_TRUE(reason.ends_with("\u00e9\n\u00e9\n\nfatal: last line")) << reason.substr(reason.size() - 100);
  // The filler is 8388606 bytes, 2796202 lines of a two-byte character and a line feed, so the
  // input itself splits no character. With git's two lines it comes to 8388643 bytes; with about 4
  // KiB kept, the number cut begins with 838.
  EXPECT_TRUE(std::regex_search(reason, std::regex("\n\\[\\.\\.\\. 838[0-9]{4} bytes cut \\.\\.\\.\\]\n")));
  EXPECT_EQ(reason.find("\ufffd"), std::string::npos) << "a character was cut in two";
  EXPECT_LT(fs::file_size(agent.home.path() / "settings.json"), 8192u);
}

TEST(PostCommitSync, ARefusalOfTheBranchIsCountedForItAloneWithItsOwnBackOff) {
  SyncedAgent agent;
  update_settings([](SyncSettings& s) { s.consecutive_failures = 2; });
  const SyncSettings home_before = load_sync_settings();
  // The pattern matches a push of main as well as the branch's, yet the run counts one failure,
  // not one for each push.
  GitLog log(R"(case "$*" in *" push "*) printf '  error: failed to push some refs\n' >&2; exit 1;; esac)");
  post_commit_sync(agent.branch, agent.worktree);
  EXPECT_EQ(load_sync_settings(), home_before);
  const BranchSyncRecord after = load_branch_record(agent.repo, agent.branch);
  EXPECT_EQ(after.consecutive_failures, 1u);
  // The spaces in front of git's message and the line feed after it are trimmed before the text is
  // stored.
  EXPECT_EQ(after.last_failure_reason, "nonzero: error: failed to push some refs");
  ASSERT_TRUE(after.last_failure_ts);
  // The branch had no failure before this one, so the shortest delay applies. The home's count of
  // 2 would have given 900 seconds.
  EXPECT_EQ(after.next_retry_after_ts, stamp_plus(*after.last_failure_ts, 60));
  // Its back-off holds its next run: no git starts.
  const std::size_t runs = log.lines().size();
  post_commit_sync(agent.branch, agent.worktree);
  EXPECT_EQ(log.lines().size(), runs);
}

TEST(PostCommitSync, BackOffHoldsUntilItsStampIsReached) {
  SyncedAgent agent;
  // The clock may tick between the stamp taken here and the library's own;
  // a run that saw a tick proves nothing and is repeated.
  bool decided = false;
  for (int attempt = 0; attempt < 3 && !decided; ++attempt) {
    const std::string now = now_stamp();
    update_settings([&](SyncSettings& s) { s.next_retry_after_ts = stamp_plus(now, 1); });
    GitLog log;
    post_commit_sync(agent.branch, agent.worktree);
    // Still the same second after the run means that the stamp one second ahead was not reached
    // while it ran, so the empty log is the back-off's doing.
    decided = now_stamp() == now;
    if (decided) {
      EXPECT_EQ(log.lines(), Lines{});
    }
  }
  // If the clock ticked in all three attempts, the test fails rather than passing without proof.
  EXPECT_TRUE(decided);

  // Equal (or, after a tick, already past): the run goes on.
  update_settings([](SyncSettings& s) { s.next_retry_after_ts = now_stamp(); });
  GitLog log;
  post_commit_sync(agent.branch, agent.worktree);
  EXPECT_EQ(log.lines().back(), agent.run("push origin a-agent"));
  EXPECT_EQ(agent.remote_tip(), agent.local_tip());
}

TEST(PostCommitSync, AbortsARebaseLeftInTheLinkedWorktreeFirst) {
  SyncedAgent agent;
  // In a linked worktree .git is a file that points to an administrative directory in the main
  // repository. Git keeps the state of a rebase there, so the leftover has to be made there too.
  const fs::path git_dir = git_ok(agent.worktree, {"rev-parse", "--absolute-git-dir"});
  ASSERT_TRUE(fs::is_regular_file(agent.worktree / ".git"));
  // An empty directory, with nothing of a real rebase in it: its presence alone must make the run
  // abort before it fetches.
  fs::create_directory(git_dir / "rebase-apply");
  GitLog log;
  post_commit_sync(agent.branch, agent.worktree);
  const Lines lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], agent.run("rebase --abort"));
  EXPECT_EQ(lines[1], agent.run("fetch origin main"));
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

TEST(PushToOrigin, HangingPushEndsAsTimeoutAndRecordsNothingItself) {
  SyncedAgent agent;
  git_ok(agent.repo, {"update-ref", "refs/remotes/origin/main", "main"});  // as if seen: only the push runs
  // exec puts sleep in the shell's place, so ending the process at the limit ends the sleep itself
  // and leaves no child holding the output open.
  GitLog log(R"(case "$*" in *" push "*) exec sleep 60;; esac)");
  const SyncSettings before = load_sync_settings();
  const auto started = std::chrono::steady_clock::now();
  const auto pushed = push_to_origin(agent.branch, linked(agent.worktree), {.limit = 300ms});
  // A wide margin over the 300 ms limit for slow machines, yet far below the 60 seconds the push
  // would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), GitError::timeout());
  // The run records its outcome once, after its last step.
  EXPECT_EQ(load_sync_settings(), before);
}

TEST(PushToOrigin, APushOfMainThatHangsEndsTheRunWithinOneLimit) {
  SyncedAgent agent;
  // Here main is not marked as seen, so its push comes before the branch's and is the one that
  // hangs.
  GitLog log(R"(case "$*" in *" push "*) exec sleep 60;; esac)");
  const auto pushed = push_to_origin(agent.branch, linked(agent.worktree), {.limit = 300ms});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), GitError::timeout());
  // The remote lacks main; its push ran out of time, and the branch's push
  // was not tried after it.
  EXPECT_EQ(log.lines(), (Lines{agent.run("fetch origin main"), agent.run("push origin main")}));
}

TEST(PostCommitSync, APushTheRemoteKeepsRefusingBacksOffLongerEachRun) {
  SyncedAgent agent;
  // Without the hook yet, so main and the first payload get through and the refusals below concern
  // the branch's new commits.
  post_commit_sync(agent.branch, agent.worktree);
  // From here on the remote takes no push (a protected branch, a read-only
  // token): the remote brought nothing, and the push fails, run after run.
  write_script(agent.remote / "hooks" / "pre-receive", "echo 'refused by policy' >&2\nexit 1\n");
  const auto linked = linked_worktree(agent.worktree, agent.repo);
  ASSERT_TRUE(linked);
  // Each pair is the count after the run and the delay that goes with it. The delay is looked up
  // by the count before: 0 gives 60, 1 gives 300, 2 gives 900.
  for (const auto& [failures, delay] : {std::pair{1u, 60}, {2u, 300}, {3u, 900}}) {
    SCOPED_TRACE(failures);
    agent.commit_file("notes.md", "run " + std::to_string(failures) + "\n", "payload");
    (void)sync_steps(agent.branch, *linked, BackOff::Ignore);
    const BranchSyncRecord after = load_branch_record(agent.repo, agent.branch);
    EXPECT_EQ(after.consecutive_failures, failures);
    ASSERT_TRUE(after.last_failure_ts);
    EXPECT_EQ(after.next_retry_after_ts, stamp_plus(*after.last_failure_ts, delay));
    // The remote's refusal reaches the record through git's error output, so the user can read why
    // the push failed.
    EXPECT_NE(after.last_failure_reason.value_or("").find("pre-receive hook declined"), std::string::npos)
        << after.last_failure_reason.value_or("<none>");
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  }
}

TEST(RecordOutcome, CountsTheRemotesTroubleForTheHomeAndARefusalForTheBranchAlone) {
  enum class Owner { Both, Home, Branch };
  struct Row {
    const char* name;
    // Both records start from the same count, so a change to the wrong one shows.
    std::uint32_t failures_before;  // of the home's record and of the branch's
    std::expected<void, GitError> outcome;
    Owner owner;  // whose record the outcome changes (Both: a success clears both)
    std::uint32_t failures_after;
    std::optional<std::string> reason;  // nothing: the failure record is cleared
    std::int64_t delay;                 // 0: next_retry_after_ts as it was
    SyncState state = SyncState::Enabled;
  };
  const auto failed = [](GitError error) { return std::expected<void, GitError>(std::unexpect, std::move(error)); };
  // The wording of a system error depends on the standard library, so the expected text is asked
  // for rather than written out.
  const std::string broken_pipe = std::make_error_code(std::errc::broken_pipe).message();
  const std::string hook =
      " ! [remote rejected] a-agent -> a-agent (pre-receive hook declined)\n"
      "error: failed to push some refs to 'r.git'";
  // The delay follows from the count before: 3 gives 3600, 4 gives 21600, and 5 or more gives
  // 86400. At the largest count the number stays and the delay is still a day. A missing remote
  // changes the state instead and leaves the count and the retry stamp alone.
  const Row rows[] = {
      {"success", 5, {}, Owner::Both, 0, std::nullopt, 0},
      {"spawn failed", 0, failed(GitError::spawn_failed()), Owner::Home, 1, "spawn-failed", 60},
      {"timeout", 1, failed(GitError::timeout()), Owner::Home, 2, "timeout", 300},
      {"unreachable, trimmed", 2, failed(GitError::non_zero("\nfatal: one\n  two \n")), Owner::Home, 3,
       "nonzero: fatal: one\n  two", 900},
      {"fifth", 4, failed(GitError::timeout()), Owner::Home, 5, "timeout", 21600},
      {"sixth", 5, failed(GitError::timeout()), Owner::Home, 6, "timeout", 86400},
      {"saturated", kMaxCount, failed(GitError::timeout()), Owner::Home, kMaxCount, "timeout", 86400},
      {"remote missing", 5, failed(GitError::non_zero("error: The requested URL returned error: 404\n")), Owner::Home,
       5, "remote-404", 0, SyncState::Failing},
      {"refused by a hook", 0, failed(GitError::non_zero(hook)), Owner::Branch, 1, "nonzero: " + hook.substr(1), 60},
      {"io", 3, failed(GitError::io_error(std::make_error_code(std::errc::broken_pipe))), Owner::Branch, 4,
       "io: " + broken_pipe, 3600},
      {"branch saturated", kMaxCount, failed(GitError::non_zero(hook)), Owner::Branch, kMaxCount,
       "nonzero: " + hook.substr(1), 86400},
  };
  // A stamp far ahead that no delay in the table could produce, so a value left as it was can be
  // told from a newly computed one.
  const std::string old_next = "2100-01-01T00:00:00Z";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const SyncSettings home_before{.state = SyncState::Enabled,
                                   .remote_url = "r.git",
                                   .consecutive_failures = row.failures_before,
                                   .recovered_aborts = 3,
                                   .last_failure_ts = "2000-01-01T00:00:00Z",
                                   .last_failure_reason = "old",
                                   .next_retry_after_ts = old_next};
    ASSERT_FALSE(save_sync_settings(home_before));
    const fs::path seed = seed_path();
    // Handed over in `loaded` but not stored. After an outcome of the home's, the returned branch
    // record is therefore compared with this one and not with what is on disk.
    const BranchSyncRecord branch_before{.consecutive_failures = row.failures_before,
                                         .last_failure_ts = "2000-01-01T00:00:00Z",
                                         .last_failure_reason = "old",
                                         .next_retry_after_ts = old_next};
    const SyncRecord loaded{.home = home_before, .branch = branch_before};
    // The stamps taken before and after the call bracket the one it writes, so no exact time is
    // needed.
    const std::string before = now_stamp();
    const SyncRecord returned = record_outcome(seed, "a-agent", loaded, row.outcome);
    const std::string after_stamp = now_stamp();
    const SyncSettings after = load_sync_settings();
    const BranchSyncRecord branch_after = load_branch_record(seed, "a-agent");
    if (row.owner != Owner::Branch) {
      EXPECT_EQ(returned.home, after);
    }
    if (row.owner != Owner::Home) {
      EXPECT_EQ(returned.branch, branch_after);
    }

    EXPECT_EQ(after.state, row.state);
    EXPECT_EQ(after.remote_url, "r.git");
    EXPECT_EQ(after.recovered_aborts, 3u);
    if (row.owner == Owner::Branch) {
      EXPECT_EQ(after, home_before);
    }
    if (row.owner == Owner::Home) {
      EXPECT_EQ(returned.branch, branch_before);
    }
    // The changed record: the home's, or the branch's.
    const auto& count = row.owner == Owner::Branch ? branch_after.consecutive_failures : after.consecutive_failures;
    const auto& reason = row.owner == Owner::Branch ? branch_after.last_failure_reason : after.last_failure_reason;
    const auto& stamp_of = row.owner == Owner::Branch ? branch_after.last_failure_ts : after.last_failure_ts;
    const auto& next = row.owner == Owner::Branch ? branch_after.next_retry_after_ts : after.next_retry_after_ts;
    EXPECT_EQ(count, row.failures_after);
    EXPECT_EQ(reason, row.reason);
    // No expected reason marks the success row: both records are cleared, and there is no stamp to
    // work out a delay from.
    if (!row.reason) {
      EXPECT_EQ(stamp_of, std::nullopt);
      EXPECT_EQ(next, std::nullopt);
      EXPECT_EQ(branch_after, BranchSyncRecord{});
      continue;
    }
    const std::string stamp = stamp_of.value_or("");
    // The stamps share one fixed-width UTC form, so comparing them as text compares them in time.
    EXPECT_TRUE(before <= stamp && stamp <= after_stamp) << stamp;
    EXPECT_EQ(next, row.delay ? stamp_plus(stamp, row.delay) : old_next);
  }
}

TEST(RecordRecoveredAbort, CountsAndSaturates) {
  // 0 becomes 1, 41 becomes 42, and the largest value stays. The failing state has to survive the
  // save.
  for (const std::uint32_t before : {0u, 41u, kMaxCount}) {
    SCOPED_TRACE(before);
    TempHome home;
    ASSERT_FALSE(save_sync_settings({.state = SyncState::Failing, .recovered_aborts = before}));
    record_recovered_abort();
    EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Failing,
                                                  .recovered_aborts = before == kMaxCount ? kMaxCount : before + 1}));
  }
}

TEST(FailsEveryAgent, TellsTheRemotesFailuresFromTheAgentsOwn) {
  const struct {
    const char* name;
    GitError error;
    bool every_agent;
  } cases[] = {
      {"git missing", GitError::spawn_failed(), true},
      {"no answer in time", GitError::timeout(), true},
      {"remote gone", GitError::non_zero("fatal: '/srv/a.git' does not appear to be a git repository\n"), true},
      {"unreachable", GitError::non_zero("fatal: unable to access 'https://h/a.git/': Could not resolve host: h\n"),
       true},
      {"after ssh's own line",
       GitError::non_zero("ssh: connect to host h port 22: Connection refused\nfatal: Could "
                          "not read from remote repository.\n"),
       true},
      {"hosting service's not found", GitError::non_zero("remote: Repository not found.\n"), true},
      {"refused push",
       GitError::non_zero(" ! [rejected] a-x -> a-x (non-fast-forward)\nerror: failed to push some refs\n"), false},
      {"hook declined",
       GitError::non_zero(" ! [remote rejected] a-x -> a-x (pre-receive hook declined)\nerror: failed "
                          "to push some refs\n"),
       false},
      {"worktree busy", GitError::io_error(std::make_error_code(std::errc::timed_out)), false},
  };
  // Git's exit alone does not decide: a missing repository and a declined hook both come as
  // non-zero, and the text tells them apart. The busy worktree is a timed-out wait on this
  // machine, an I/O error, unlike git's own timeout, which counts as the remote's trouble.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fails_every_agent(row.error), row.every_agent);
  }
}

// A clock that only moves when the retries sleep, or when the test says.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::nanoseconds> slept;
  std::chrono::nanoseconds pause = 100ms;
  // The functions hold a pointer to this object, so it has to outlive the retries made from its
  // clock and stay where it is.
  [[nodiscard]] sync::RaceRetries::Clock clock() {
    return {.now = [this] { return now; },
            .sleep =
                [this](std::chrono::nanoseconds duration) {
                  // Sleeping takes no real time: the length is noted and the clock moved on by it,
                  // so the pauses use up the budget as real ones would.
                  slept.push_back(duration);
                  now += duration;
                },
            .pause = [this] { return pause; }};
  }
};

TEST(RaceRetries, TriesAsOftenAsTheBudgetAllowsAndNoMoreThanItsCount) {
  {
    SCOPED_TRACE("a budget that outlasts every try");
    FakeClock fake;
    sync::RaceRetries retries(1h, fake.clock());
    int tries = 0;
    // next() pauses first and then returns the limit for each step of the try, or nothing when no
    // try is left. With an hour to spend, a third of what is left stays above 30 s, so the limit
    // asked for is what comes back.
    while (const auto limit = retries.next(30s)) {
      EXPECT_EQ(*limit, 30s);
      ++tries;
      fake.now += 2s;  // a try that takes 2 s
    }
    EXPECT_EQ(tries, sync::RaceRetries::kTries);
    // One pause for each try and none for the last call, which returned nothing.
    EXPECT_EQ(fake.slept, std::vector<std::chrono::nanoseconds>(sync::RaceRetries::kTries, 100ms));
  }
  {
    SCOPED_TRACE("a budget that runs out");
    FakeClock fake;
    sync::RaceRetries retries(20s, fake.clock());
    std::vector<std::chrono::nanoseconds> limits;
    while (const auto limit = retries.next(30s)) {
      limits.push_back(*limit);
      fake.now += *limit * 3 / 2;  // each try uses half of its three steps' time
    }
    // Each try's steps share what is left after the pause, a third each,
    // until a third is less than a second.
    ASSERT_EQ(sync::RaceRetries::kStepsPerTry, 3);
    // Traced: 20 s less the pause leaves 19.9 s, a third is 6.63 s, and the try uses 9.95 s. Then
    // 9.85 s gives 3.28 s, and 4.825 s gives 1.61 s. That leaves 2.51 s, or 2.41 s after a pause,
    // whose third of 0.80 s is under a second, so there is no fourth try.
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0], std::chrono::nanoseconds(20s - 100ms) / 3);
    EXPECT_EQ(limits[1], (std::chrono::nanoseconds(20s - 100ms) - limits[0] * 3 / 2 - 100ms) / 3);
    EXPECT_GE(limits.back(), 1s);
    EXPECT_EQ(fake.slept.size(), 3u) << "no pause before a try that is not made";
  }
}

TEST(RetryDelay, FollowsTheTable) {
  // The argument is the number of failures before the new one. The delays grow from a minute to a
  // day and stay there, whatever the count.
  const std::pair<std::uint32_t, std::int64_t> rows[] = {{0, 60},    {1, 300},   {2, 900},   {3, 3600},
                                                         {4, 21600}, {5, 86400}, {6, 86400}, {kMaxCount, 86400}};
  for (const auto& [n, delay] : rows) {
    SCOPED_TRACE(n);
    EXPECT_EQ(retry_delay(n), delay);
  }
}

TEST(NextRetryAfter, AddsSecondsAndWritesUtc) {
  struct Row {
    std::string_view now;
    std::int64_t delay;
    std::string_view expected;
  };
  // Noon at +02:00 is 10:00 UTC, and 900 seconds more make 10:15. Lower-case letters are accepted
  // and a fraction of a second is dropped. A text that is no valid time, the 30th of February and
  // the empty one included, comes back unchanged.
  const Row rows[] = {
      {"2026-03-01T12:00:00Z", 60, "2026-03-01T12:01:00Z"},
      {"2026-12-31T23:59:00Z", 86400, "2027-01-01T23:59:00Z"},
      {"2024-02-28T23:00:00Z", 3600, "2024-02-29T00:00:00Z"},
      {"2026-03-01T12:00:00+02:00", 900, "2026-03-01T10:15:00Z"},
      {"2026-03-01t12:00:00.75z", 0, "2026-03-01T12:00:00Z"},
      {"soon", 60, "soon"},
      {"2026-02-30T00:00:00Z", 60, "2026-02-30T00:00:00Z"},
      {"", 60, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.now);
    EXPECT_EQ(next_retry_after(row.now, row.delay), row.expected);
  }
}

TEST(RebaseInProgress, LooksInTheAdministrativeDirectory) {
  const struct {
    const char* entry;  // made in the administrative directory; "" for none
    bool expected;
  } rows[] = {{"rebase-merge", true}, {"rebase-apply", true}, {"refs", false}, {"", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    const TempDir base;
    // For the empty entry not even the administrative directory is made, so a missing directory
    // must also answer no.
    if (*row.entry) fs::create_directories(base.path() / "admin" / row.entry);
    // The worktree's own path is not created in any row: the answer comes from the administrative
    // directory alone.
    EXPECT_EQ(rebase_in_progress({.path = base.path() / "wt", .admin = base.path() / "admin"}), row.expected);
  }
}

}  // namespace
}  // namespace qel::test
