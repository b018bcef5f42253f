/*
 * Checks the way of a payload from an agent's worktree to the remote: the listed files are staged,
 * committed with a stamp after the message, and the agent's branch is then pushed to the remote
 * that the settings name. Tests on a SyncedHome follow the commit to that remote, while those on a
 * TempHome look at the commit alone. A held worktree takes the same path in two steps, keeping
 * other holders out between the hold and its commit. The failure tests check that a refused commit
 * leaves the history and the index as they were and starts no sync.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/git/stamp.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"

#include "common/git/identity.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

std::string head_message(const fs::path& worktree) { return git_ok(worktree, {"log", "-1", "--format=%B"}); }
// Kept as text, since the tests only compare a count from before a call with one from after it.
std::string commit_count(const fs::path& worktree) { return git_ok(worktree, {"rev-list", "--count", "HEAD"}); }

// The stamp a commit made now from this process gets.
std::string current_stamp() { return stamp_text(current_work_context()); }

TEST(Commit, PayloadIsCommittedWithStampAndPushed) {
  const SyncedHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "test.md", "phase 35 test\n");

  auto done = commit_agent_payload("tolvo", {"test.md"}, "phase 35 test");
  ASSERT_TRUE(done) << debug_string(done.error());
  EXPECT_EQ(head_message(*worktree), "phase 35 test\n\n" + current_stamp());
  EXPECT_EQ(git_ok(*worktree, {"log", "-1", "--format=%s"}), "phase 35 test");
  EXPECT_EQ(
      git_ok(*worktree, {"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
      "qel-bootstrap <" + std::string(kCommitUserEmail) + ">|qel-bootstrap <" + std::string(kCommitUserEmail) + ">");
  EXPECT_EQ(git_ok(*worktree, {"show", "HEAD:test.md"}), "phase 35 test");
  // The push has ended when the call returns, so the remote's branch can be compared at once,
  // without waiting.
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(*worktree, {"rev-parse", "HEAD"}));
}

TEST(HeldWorktree, KeepsOtherCommitsOutUntilItCommitsAndThenSyncs) {
  const SyncedHome home;
  // The hold also makes the worktree when the agent has none yet: nothing here calls
  // ensure_agent_worktree first.
  auto held = hold_agent_worktree("tolvo", 1s);
  ASSERT_TRUE(held) << debug_string(held.error());
  EXPECT_EQ(held->path(), tracked_agent_dir("tolvo"));
  write_text(held->path() / "notes.md", "mine\n");

  // Meanwhile another holder, and a commit, wait for it and give up Busy.
  const std::string busy =
      "another process kept the worktree " + display_path(tracked_agent_dir("tolvo")) + " locked for 0.2 s";
  const auto second = hold_agent_worktree("tolvo", 200ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), TrackedError::busy(busy));
  // Another agent's worktree is its own.
  EXPECT_TRUE(hold_agent_worktree("bravo", 200ms));

  // The commit is called on an rvalue because it uses up the hold: `held` must not be used after
  // this line, whether the commit succeeds or fails.
  const auto committed = std::move(*held).commit({"notes.md"}, "notes");
  ASSERT_TRUE(committed) << debug_string(committed.error());
  EXPECT_EQ(git_ok(tracked_agent_dir("tolvo"), {"log", "-1", "--format=%B"}), "notes\n\n" + current_stamp());
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(tracked_agent_dir("tolvo"), {"rev-parse", "HEAD"}));
  // The hold ended with the commit.
  auto again = hold_agent_worktree("tolvo", 200ms);
  EXPECT_TRUE(again) << debug_string(again.error());
}

TEST(HeldWorktree, AFailedCommitEndsTheHoldAndSyncsNothing) {
  const SyncedHome home;
  auto held = hold_agent_worktree("tolvo", 1s);
  ASSERT_TRUE(held) << debug_string(held.error());
  // Started after the hold, so the git commands that made the worktree are not in the log.
  const GitCallLog log;
  // No file is listed and none is staged, so there is nothing to commit. The lock is released all
  // the same, as the last line shows; to try again, a caller has to take a new hold.
  EXPECT_EQ(std::move(*held).commit({}, "nothing"), std::unexpected(TrackedError::git_failed("nothing to commit")));
  EXPECT_EQ(log.calls().find(" push origin "), std::string::npos) << log.calls();
  EXPECT_TRUE(hold_agent_worktree("tolvo", 200ms));
}

TEST(Commit, APayloadGoesToTheRemoteTheSettingsNameNow) {
  const SyncedHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));  // origin is the first remote
  const fs::path moved = home.home.path() / "moved.git";
  init_bare_remote(moved);
  // What a host program does to change the remote.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = platform::path_to_text(moved)}));
  write_text(tracked_agent_dir("tolvo") / "a.md", "first\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"a.md"}, "first"));
  EXPECT_EQ(git_ok(moved, {"log", "-1", "--format=%s", "a-tolvo"}), "first");
  // `rev-parse --verify -q` exits with 1 when the ref does not exist and with 128 when, say, the
  // repository cannot be opened. Asking for exactly 1 keeps a broken remote from passing as an
  // untouched one.
  EXPECT_EQ(git_in(home.remote(), {"rev-parse", "--verify", "-q", "a-tolvo"}).status, 1)
      << "nothing went to the old remote";
}

// Counts what happens to settings.json in a directory while it lives: opens
// (each read of the file), and renames onto it (each save).
class SettingsFileWatch {
 public:
  // IN_NONBLOCK lets counts() stop when no event is left: read then fails at once, where a
  // blocking descriptor would wait for the next event.
  explicit SettingsFileWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // Closes are watched too: the system merges an event with the unread one
    // before it when both are the same, so two opens in a row would count once.
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE | IN_MOVED_TO), 0);
  }
  // The destructor closes the descriptor, so a copy would close it a second time.
  SettingsFileWatch(const SettingsFileWatch&) = delete;
  SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;
  ~SettingsFileWatch() { ::close(fd_); }

  struct Counts {
    int opens = 0;
    int saves = 0;
  };
  // Empties the queue as it counts, although it is const: a second call would report only what
  // happened since the first.
  [[nodiscard]] Counts counts() const {
    Counts counts;
    // Aligned for inotify_event because the events are read in place through a cast pointer. One
    // read returns several whole events, never a part of one.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event on the directory itself has no name and a `len` of 0. A name is padded with
        // NULs, so the view is made from the pointer and ends at the first of them, not after
        // `len` bytes.
        if (event->len > 0 && std::string_view(event->name) == "settings.json") {
          if (event->mask & IN_OPEN) ++counts.opens;
          // Only a rename onto settings.json counts as a save; a temporary file written beforehand
          // has another name and is passed over.
          if (event->mask & IN_MOVED_TO) ++counts.saves;
        }
        // Events differ in size: a header of 16 bytes, then `len` bytes of padded name. For
        // settings.json, 13 characters and a NUL are padded to 16, so the next event starts 32
        // bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return counts;
  }

 private:
  int fd_;
};

TEST(Commit, ASyncedCommitReadsTheSettingsAtMostFiveTimesAndWritesThemOnlyToClearAFailure) {
  const SyncedHome home;
  const auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  // Does the work that only a first commit and push need, so that the rows below measure an
  // ordinary commit.
  ASSERT_TRUE(commit_agent_payload("tolvo", {"a.md"}, "a"));

  // Wiring, the secret guard (sync and its own settings in one read), the
  // background setting, the look before the run, which the run goes by,
  // and the guard's settings for the scan of what the push sends; a
  // success with nothing to clear writes nothing.
  const struct {
    const char* name;
    std::uint32_t failures_before;
    int saves;
  } rows[] = {{"all is well", 0, 0}, {"a failure to clear", 1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncSettings settings = load_sync_settings();
    settings.consecutive_failures = row.failures_before;
    ASSERT_FALSE(save_sync_settings(settings));
    // The text differs from row to row; the same content twice would leave the second commit with
    // nothing to commit.
    write_text(*worktree / "b.md", row.name);
    // Starts after the test's own save above, which would otherwise be counted as one of the
    // commit's.
    const SettingsFileWatch watch(home.home.path());
    ASSERT_TRUE(commit_agent_payload("tolvo", {"b.md"}, "b"));
    // Taken before load_sync_settings below, whose read would add an open.
    const SettingsFileWatch::Counts counts = watch.counts();
    // Allows five opens for the first row and six for the second, where clearing the failure saves
    // once.
    EXPECT_LE(counts.opens, 5 + row.saves);  // a save reads the file it changes
    EXPECT_EQ(counts.saves, row.saves);
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  }
}

TEST(Commit, NothingToCommitFailsAndDoesNotSync) {
  const SyncedHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "test.md", "once\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"test.md"}, "first"));
  const std::string commits = commit_count(*worktree);

  const GitCallLog log;
  // Two ways to have nothing to commit: a listed file that has not changed since the last commit,
  // and an empty list with nothing staged.
  for (const auto& files : {std::vector<std::string>{"test.md"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(files.size());
    EXPECT_EQ(commit_agent_payload("tolvo", files, "again"),
              std::unexpected(TrackedError::git_failed("nothing to commit")));
  }
  EXPECT_EQ(commit_count(*worktree), commits);
  EXPECT_EQ(log.calls().find(" push origin"), std::string::npos) << log.calls();
  EXPECT_EQ(log.calls().find(" fetch origin"), std::string::npos) << log.calls();
}

TEST(Commit, AgentFilesAreCommittedWithoutSync) {
  const SyncedHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  auto done = commit_agent_files("tolvo", {"a.md"}, "files only", 2s);
  ASSERT_TRUE(done) << debug_string(done.error());
  EXPECT_EQ(git_ok(*worktree, {"log", "-1", "--format=%s"}), "files only");
  // The home has a working remote, so the missing branch shows that this call leaves the sync out;
  // without a remote it would show nothing.
  EXPECT_EQ(git_in(home.remote(), {"rev-parse", "--verify", "-q", "a-tolvo"}).status, 1);
}

// An empty list is no error in itself: the index is committed as it stands, and the call fails
// only when nothing is staged.
TEST(Commit, EmptyListCommitsWhatIsAlreadyStaged) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "staged.md", "staged earlier\n");
  git_ok(*worktree, {"add", "staged.md"});
  auto done = commit_agent_payload("tolvo", {}, "staged elsewhere");
  ASSERT_TRUE(done) << debug_string(done.error());
  EXPECT_EQ(git_ok(*worktree, {"show", "HEAD:staged.md"}), "staged earlier");
}

TEST(Commit, EmptyMessageLeavesTheStampAlone) {
  const TempHome home;
  // Fixes the Machine line of the stamp, so that it does not depend on the computer the test runs
  // on.
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  auto done = commit_agent_payload("tolvo", {"a.md"}, "");
  ASSERT_TRUE(done) << debug_string(done.error());
  // With no message the stamp is the whole commit message, with no blank lines before it.
  EXPECT_EQ(head_message(*worktree), current_stamp());
}

TEST(Commit, MessageArrivesByteForByte) {
  const TempHome home;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  // A shell would change the quotes, `$HOME` and the backquotes, and a conversion between
  // encodings the characters outside ASCII, so equality shows that neither touches the message.
  const std::string message =
      "say \"hi\" and 'bye'; C:\\path\\ $HOME `x`\nsecond line: caf\u00e9 \u2014 \u4e2d\u6587 \u2713";
  auto done = commit_agent_payload("tolvo", {"a.md"}, message);
  ASSERT_TRUE(done) << debug_string(done.error());
  EXPECT_EQ(head_message(*worktree), message + "\n\n" + current_stamp());
}

TEST(Commit, AMessageTooLongForACommandLineArrivesByteForByte) {
  const TempHome home;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  // 200 KiB: more than one argument may hold on Linux (128 KiB) and far more
  // than a whole Windows command line.
  std::string message;
  for (int line = 0; message.size() < 200 * 1024; ++line) {
    message += "line " + std::to_string(line) + ": caf\u00e9 \"quoted\" $HOME `x` \\ end\n";
  }
  // Ends the message without a newline, so that exactly one blank line separates it from the stamp
  // in the expected text.
  message += "last line";
  auto done = commit_agent_payload("tolvo", {"a.md"}, message);
  ASSERT_TRUE(done) << debug_string(done.error());
  EXPECT_EQ(head_message(*worktree), message + "\n\n" + current_stamp());
}

TEST(Commit, OddFileNamesAreStagedAsFiles) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  // Names that git could take for options: read as one, `--all` would stage left-out.md as well,
  // and the comparison at the end would find it.
  std::vector<std::string> names{"-dash.md", "--all", "with space.md", "quote\"d.md", "it's.md", "caf\u00e9 \u4e2d.md"};
  for (const auto& name : names) write_text(*worktree / platform::path_from_text(name), name + "\n");
  write_text(*worktree / "left-out.md", "not listed\n");

  auto done = commit_agent_payload("tolvo", names, "odd names");
  ASSERT_TRUE(done) << debug_string(done.error());
  std::vector<std::string> committed;
  // With -z git prints the names raw and separated by NULs; otherwise it would put names with
  // quotes or with characters outside ASCII into its own quoted form.
  const std::string listing = git_ok(*worktree, {"ls-tree", "-r", "-z", "--name-only", "HEAD"});
  for (std::size_t start = 0; start < listing.size();) {
    // When no NUL follows the last name, find gives npos and min cuts that to the end of the text;
    // `start` then lies past the end and the loop stops.
    const std::size_t end = std::min(listing.find('\0', start), listing.size());
    committed.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  // git lists a tree in its own order and `names` is in the order written above, so both are
  // sorted before they are compared.
  std::ranges::sort(names);
  std::ranges::sort(committed);
  EXPECT_EQ(committed, names);
}

TEST(Commit, FileThatCannotBeStagedStopsTheCommit) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  write_text(*worktree / "b.md", "b\n");
  const std::string commits = commit_count(*worktree);

  // The missing file stands between two good ones, so a.md can already be staged when the failure
  // comes. A payload is committed whole or not at all, so neither a.md nor b.md may end up in a
  // commit.
  auto done = commit_agent_payload("tolvo", {"a.md", "missing.md", "b.md"}, "partial");
  EXPECT_EQ(done, std::unexpected(TrackedError::git_failed("fatal: pathspec 'missing.md' did not match any files\n")));
  EXPECT_EQ(commit_count(*worktree), commits);
  // Nothing stays staged, what was staged before the failure neither.
  EXPECT_EQ(git_ok(*worktree, {"diff", "--cached", "--name-only"}), "");
}

// A C string ends at its first NUL, so without the check `a.md\0.git/config` would reach git as
// `a.md`, a file that exists here, and a message would be cut short without an error.
TEST(Commit, ANulInTheMessageOrAFileNameIsRefusedBeforeAnythingIsStaged) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  const std::string commits = commit_count(*worktree);
  using namespace std::string_literals;
  const TrackedError in_message =
      TrackedError::git_failed("the commit message holds a NUL character, which git cannot store");
  // The `s` suffix on the literals below keeps what follows the NUL; made from a plain literal,
  // the string "subject\0hidden" would be just "subject".
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string message;
    TrackedError error;
  } rows[] = {
      {"message", {"a.md"}, "subject\0hidden"s, in_message},
      {"message ending in NUL", {"a.md"}, "subject\0"s, in_message},
      {"file name",
       {"a.md\0.git/config"s},
       "subject",
       TrackedError::git_failed("the file name \"a.md\\u{0}.git/config\" holds a NUL character")},
  };
  const GitCallLog log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(commit_agent_payload("tolvo", row.files, row.message), std::unexpected(row.error));
  }
  EXPECT_EQ(commit_count(*worktree), commits);
  EXPECT_EQ(git_ok(*worktree, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(log.calls().find(" add -- "), std::string::npos) << log.calls();
}

// The id is checked before anything else: this home has no repository yet, and a call that got
// further would run git to make one. Dots, slashes, spaces and characters outside ASCII are
// refused, and the error carries the id as it was given.
TEST(Commit, InvalidAgentIdRunsNoGit) {
  const TempHome home;
  const GitCallLog log;
  for (const std::string id : {"", "../x", "a/b", "a.b", "a b", "\u00e9"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(commit_agent_payload(id, {"a.md"}, "x"), std::unexpected(TrackedError::invalid_id(id)));
  }
  EXPECT_EQ(log.calls(), "");
}

TEST(Commit, AddPastItsLimitTimesOutAndLeavesNoLock) {
  const TempHome home;
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  // git holds index.lock while it runs the clean filter on the file.
  git_ok(seed_path(), {"config", "filter.slow.clean", "sleep 5; cat"});
  // git reads the attributes from the worktree, so this file works without being committed. Adding
  // a *.slow file then takes the 5 s of the filter's sleep, and the bound of 4 s below shows that
  // the add was stopped.
  write_text(*worktree / ".gitattributes", "*.slow filter=slow\n");
  write_text(*worktree / "big.slow", "slow to clean\n");
  write_text(*worktree / "quick.md", "quick\n");

  const auto start = std::chrono::steady_clock::now();
  auto slow = commit_agent_payload("tolvo", {"big.slow"}, "slow");
  EXPECT_LT(seconds_since(start), 4.0);
  ASSERT_FALSE(slow);
  // A kind of its own, not a plain git failure: the text names the file and its size, here the 14
  // bytes of "slow to clean" and its newline.
  EXPECT_EQ(slow.error().kind, TrackedError::Kind::NotCommittable);
  EXPECT_TRUE(slow.error().text.starts_with("big.slow (14 bytes) could not be added within the limit of "))
      << slow.error().text;
  // The index of a linked worktree lives in the seed repository under worktrees/. A lock left
  // there would make each later add for this agent fail, so the quick commit below must succeed.
  EXPECT_FALSE(fs::exists(seed_path() / "worktrees" / "tolvo" / "index.lock"));

  auto quick = commit_agent_payload("tolvo", {"quick.md"}, "quick");
  ASSERT_TRUE(quick) << debug_string(quick.error());
  EXPECT_EQ(git_ok(*worktree, {"log", "-1", "--format=%s"}), "quick");
}

TEST(Commit, WithoutGitFailsWithOneWarning) {
  const TempHome home;
  // Made while git can still be found, so that the calls below fail on the commit itself.
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  write_text(*worktree / "a.md", "a\n");
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(commit_agent_payload("tolvo", {"a.md"}, "x"), std::unexpected(TrackedError::git_unavailable()));
  }
  // This agent has no worktree, so the call already lacks git for making one. It returns the same
  // error and adds no second warning.
  EXPECT_EQ(commit_agent_payload("newcomer", {"a.md"}, "x"), std::unexpected(TrackedError::git_unavailable()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still functional)\n");
}

TEST(Commit, FromAGitHookCommitsLandInTheTrackedRepository) {
  const TempHome home;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  const TempDir outside;
  const fs::path decoy = outside.path() / "users-project";
  make_repository(decoy, {"user's work"});
  write_text(decoy / "tracked-by-user.md", "user file\n");
  // Staged but not committed, so that a commit made through the hook's index would sweep this file
  // up and change the index compared below.
  git_ok(decoy, {"add", "tracked-by-user.md"});
  const std::string decoy_head = git_ok(decoy, {"rev-parse", "HEAD"});
  const std::string decoy_refs = git_ok(decoy, {"for-each-ref"});
  const std::string decoy_index = read_text(decoy / ".git" / "index");
  const std::string decoy_config = read_text(decoy / ".git" / "config");

  {
    // What git sets for a hook: the hook's repository and index, and the
    // top of its work tree as the current directory.
    const CurrentDir in_hook(decoy);
    const ScopedEnv git_dir("GIT_DIR", platform::path_to_text(decoy / ".git"));
    const ScopedEnv git_index("GIT_INDEX_FILE", platform::path_to_text(decoy / ".git" / "index"));
    // Made inside the hook's environment too, so creating the repository and the worktree is
    // tested against GIT_DIR as well as the commit.
    auto worktree = ensure_agent_worktree("tolvo");
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    write_text(*worktree / "note.md", "from a hook\n");
    auto done = commit_agent_payload("tolvo", {"note.md"}, "from a hook");
    ASSERT_TRUE(done) << debug_string(done.error());
  }

  const fs::path worktree = tracked_agent_dir("tolvo");
  // The commit lands in the tracked repository, but its stamp describes the one the hook ran in:
  // the project is that directory's name, and the branch and head are the user's.
  EXPECT_EQ(head_message(worktree), "from a hook\n\nMachine: box-7\nProject: users-project\nBranch: main\nHead-SHA: " +
                                        decoy_head + "\nHead-Subject: user's work");
  EXPECT_EQ(git_ok(worktree, {"show", "HEAD:note.md"}), "from a hook");
  EXPECT_EQ(git_ok(decoy, {"rev-parse", "HEAD"}), decoy_head);
  EXPECT_EQ(git_ok(decoy, {"for-each-ref"}), decoy_refs);
  // Index and config are compared byte for byte, which also catches a change that the refs would
  // not show, such as a setting written to the wrong repository.
  EXPECT_EQ(read_text(decoy / ".git" / "index"), decoy_index);
  EXPECT_EQ(read_text(decoy / ".git" / "config"), decoy_config);
  EXPECT_FALSE(fs::exists(decoy / ".git" / "worktrees"));
  EXPECT_FALSE(fs::exists(decoy / "note.md"));
}

}  // namespace
}  // namespace qel::test
