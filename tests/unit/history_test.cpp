// An agent's files through time with the real git: revisions named by id,
// prefix, ~N and time; files as they were; changes between revisions; and
// restores as payload commits that reach another home through the remote.
#include "qel/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_home.hpp"
#include "common/platform/text.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel::test {
namespace {

using Kind = HistoryError::Kind;
using ChangeKind = FileChange::Kind;

constexpr const char* kAgent = "tolvo";
// The branch is the agent's id after "a-"; the library's calls take the id, and git is asked by
// the branch.
constexpr const char* kBranch = "a-tolvo";

// Agent tolvo's branch with three commits made an hour apart, after its
// seed commit (made now), from
// 2030-03-17T17:46:40Z (1900000000): notes.md created, then changed, and
// old.md added and then deleted.
struct DatedHistory : AgentHome {
  // The commits are made with plain git in the agent's worktree, not through the library, so they
  // carry no machine stamp and nothing here pushes them. Failures are only expected against, since
  // the ASSERT macros return from a void function and cannot be used in a constructor.
  DatedHistory() {
    const auto worktree = ensure_agent_worktree(kAgent);
    EXPECT_TRUE(worktree);
    dir = *worktree;
    // The times are 3600 seconds apart: 17:46:40, 18:46:40 and 19:46:40 UTC. With the seed commit
    // below them, ~0 is the third, ~1 the second, ~2 the first and ~3 the seed, which the tests
    // rely on.
    first = commit_at(1900000000, {{"notes.md", "one\n"}, {"old.md", "old\n"}}, {}, "first");
    second = commit_at(1900003600, {{"notes.md", "two\n"}}, {"old.md"}, "second");
    // The length is given because the content starts with a zero byte, where a string made from
    // the bare literal would end. The six bytes also hold one that is not UTF-8 and two closing
    // line breaks, so reading the file as text or trimming it would show.
    third = commit_at(1900007200, {{"data.bin", std::string("\0\xff\x01 \n\n", 6)}}, {}, "third");
  }

  // Writes and removes files in the worktree and commits them at the given
  // time, as the agent's branch would hold them.
  std::string commit_at(std::int64_t seconds, const std::map<std::string, std::string>& files,
                        const std::vector<std::string>& removed, const std::string& subject) const {
    for (const auto& [file, content] : files) write_text(dir / file, content);
    for (const auto& file : removed) fs::remove(dir / file);
    // Stages new, changed and removed files alike, so it has to come after both loops.
    git_ok(dir, {"add", "-A"});
    // The "@" makes git read the number as seconds since 1970 and not guess at a date format.
    const std::string date = "@" + std::to_string(seconds) + " +0000";
    // Author and committer dates are both set, so the commit has the same time whichever of the
    // two is read. Both variables have to stay set until the commit below has run.
    const ScopedEnv author("GIT_AUTHOR_DATE", date);
    const ScopedEnv committer("GIT_COMMITTER_DATE", date);
    git_ok(dir, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", subject});
    return git_ok(dir, {"rev-parse", "HEAD"});
  }

  // Asked of the seed repository rather than the worktree: a linked worktree shares its branches
  // with the repository it belongs to, so a commit made in either shows here.
  [[nodiscard]] std::string tip() const { return git_ok(seed(), {"rev-parse", kBranch}); }
  // What `git status` says of the worktree: empty when it is as committed.
  [[nodiscard]] std::string changes() const { return git_ok(dir, {"status", "--porcelain"}); }

  // The agent's worktree, where the commits are made and restores are checked.
  fs::path dir;
  // Full ids of the three commits, oldest first, as rev-parse gave them.
  std::string first;
  std::string second;
  std::string third;
};

TEST(ResolveAgentRevision, NamesCommitsOfTheBranchByIdPrefixDistanceAndTime) {
  DatedHistory history;
  // Eight digits in upper case, to show that a prefix matches whatever its case; git prints ids in
  // lower case.
  std::string upper_prefix = history.second.substr(0, 8);
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : upper_prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A time names the last commit made at or before it. 19:00:00Z lies between 18:46:40 and
  // 19:46:40 and gives the second. 19:46:40+01:00 is 18:46:40Z, again the second, and 01:16:40
  // +05:30 on the 18th is 19:46:40Z on the 17th, the third.
  const struct {
    std::string revision;
    std::string commit;
  } rows[] = {
      {history.first, history.first},
      {history.second.substr(0, 4), history.second},
      {upper_prefix, history.second},
      {"~0", history.third},
      {"~2", history.first},
      {"2030-03-17T17:46:40Z", history.first},        // the very second of the first commit
      {"2030-03-17T19:00:00Z", history.second},       // between the second and the third
      {"2030-03-17T19:46:40+01:00", history.second},  // the same instant as the second's, with an offset
      {"2030-03-17 19:46:40 UTC", history.third},     // as qel shows a time with --utc
      {"2030-03-18 01:16:40 +05:30", history.third},  // as qel shows a time in a zone
      {"2099-01-01T00:00:00Z", history.third},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision);
    const auto resolved = resolve_agent_revision(kAgent, row.revision);
    ASSERT_TRUE(resolved) << to_string(resolved.error());
    EXPECT_EQ(resolved->commit.sha, row.commit);
  }
  // The time comes back in UTC: 1900007200 is 19:46:40Z.
  const auto third = resolve_agent_revision(kAgent, "~0");
  EXPECT_EQ(third->commit.subject, "third");
  EXPECT_EQ(third->commit.time, "2030-03-17T19:46:40Z");
}

// Each text is refused with its own kind, before git is asked about it
// when it is no revision, and the branch and the worktree stay as they were.
TEST(ResolveAgentRevision, RefusesWhatNamesNoCommitOfTheBranch) {
  DatedHistory history;
  // Puts a commit on another agent's branch in the same repository. Its id exists there, so it can
  // be refused only by asking whether this agent's branch holds it.
  history.commit("bravo", "b.md", "another agent's");
  const std::string bravo = git_ok(history.seed(), {"rev-parse", "a-bravo"});
  const std::string tip = history.tip();
  // An empty message means that only the kind is checked for that row.
  const struct {
    std::string revision;
    Kind kind;
    std::string message;
  } rows[] = {
      {"deadbeef", Kind::UnknownRevision, "no commit of the agent's branch is \"deadbeef\""},
      {bravo, Kind::UnknownRevision, "no commit of the agent's branch is \"" + bravo + "\""},
      {bravo.substr(0, 12), Kind::UnknownRevision,
       "no commit of the agent's branch is \"" + bravo.substr(0, 12) + "\""},
      {"~99", Kind::UnknownRevision, "no commit of the agent's branch is \"~99\""},
      {"2000-01-01T00:00:00Z", Kind::BeforeFirstCommit,
       "the agent's first commit was made after \"2000-01-01T00:00:00Z\""},
      {"", Kind::NotARevision, "not a revision: \"\" (a commit id of 4 or more hex digits, ~N or a time)"},
      {"--upload-pack=x", Kind::NotARevision,
       "not a revision: \"--upload-pack=x\" (a commit id of 4 or more hex digits, ~N or a time)"},
      {"abc", Kind::NotARevision, "not a revision: \"abc\" (a commit id of 4 or more hex digits, ~N or a time)"},
      {history.first + ".." + history.third, Kind::NotARevision, ""},
      {"a-bravo", Kind::NotARevision, ""},
      {"HEAD", Kind::NotARevision, ""},
      {"../seed", Kind::NotARevision, ""},
      {"~-1", Kind::NotARevision, ""},
      {"~1~1", Kind::NotARevision, ""},
      {"2030-03-17", Kind::NotARevision, ""},
  };
  // Created after the history is built, so the git runs of the setup are not in the log.
  const GitCallLog git_calls;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision);
    const auto resolved = resolve_agent_revision(kAgent, row.revision);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, row.kind) << to_string(resolved.error());
    if (!row.message.empty()) {
      EXPECT_EQ(to_string(resolved.error()), row.message);
    }
    // The empty revision has to be left out: a search for an empty string finds it at position 0
    // in any log, and the check would fail although git was never asked.
    if (row.kind == Kind::NotARevision && !row.revision.empty()) {
      EXPECT_EQ(git_calls.calls().find(row.revision), std::string::npos) << git_calls.calls();
    }
  }
  EXPECT_EQ(history.tip(), tip);
  EXPECT_EQ(history.changes(), "");

  // "nobody" is a well-formed id without a branch, while "no/id" is refused as an id because of
  // its slash; the two have kinds of their own.
  const auto no_branch = resolve_agent_revision("nobody", "~0");
  ASSERT_FALSE(no_branch);
  EXPECT_EQ(no_branch.error().kind, Kind::NoBranch);
  EXPECT_EQ(resolve_agent_revision("no/id", "~0").error().kind, Kind::InvalidId);
}

// Commits made in one second on the branch, with 4-digit prefixes bound to
// repeat among this many.
TEST(ResolveAgentRevision, RefusesAPrefixThatBeginsTwoCommits) {
  DatedHistory history;
  // Four hex digits give 65536 prefixes, and 1000 commits make 499500 pairs, so about 7.6 pairs
  // are expected to share one. The ids change with each run, as the seed commit is made now, so
  // the margin matters: far fewer commits could leave no pair at all.
  constexpr int kCommits = 1000;
  std::string stream;
  for (int at = 0; at < kCommits; ++at) {
    const std::string message = "empty " + std::to_string(at) + "\n";
    // In fast-import's format "data" gives the exact byte count of the message, 8 for "empty 0"
    // with its line break. Only the first commit names its parent, which joins the stream to the
    // third commit; each later one follows the branch's tip within the import.
    stream += "commit refs/heads/a-tolvo\ncommitter t <t@t> 1900010000 +0000\ndata " + std::to_string(message.size()) +
              "\n" + message + (at == 0 ? "from " + history.third + "\n" : "") + "\n";
  }
  write_text(history.home.path() / "stream", stream);
  // One import makes all the commits in a single git process, where a run of git for each would
  // take a thousand.
  ASSERT_EQ(run_in_shell("git -C '" + platform::path_to_text(history.seed()) + "' fast-import --quiet < '" +
                         platform::path_to_text(history.home.path() / "stream") + "'"),
            0);
  std::map<std::string, int> prefixes;
  std::string shared;
  const std::string commits = git_ok(history.seed(), {"rev-list", kBranch});
  // A view into the string above, which therefore has to outlive the loop. Each turn takes one
  // line off its front.
  std::string_view listed = commits;
  while (!listed.empty() && shared.empty()) {
    // Four digits are the shortest prefix accepted as a revision, and so the likeliest to be
    // shared.
    const std::string prefix(platform::take_line(listed).substr(0, 4));
    // Stops at the first prefix counted twice.
    if (++prefixes[prefix] == 2) shared = prefix;
  }
  ASSERT_FALSE(shared.empty());
  const auto resolved = resolve_agent_revision(kAgent, shared);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind, Kind::AmbiguousRevision);
  EXPECT_EQ(to_string(resolved.error()),
            "more than one commit of the agent's branch begins with \"" + shared + "\"; give more digits");
}

TEST(ReadAgentFile, GivesTheBytesAsCommittedOrNothingWhenTheFileWasNotThere) {
  DatedHistory history;
  // No content means that the commit was found but has no file at that path, which is an answer
  // and not an error. 20:00:00 +01:00 is 19:00:00Z, after the second commit and before the third.
  const struct {
    std::string revision;
    std::string path;
    std::optional<std::string> content;
  } rows[] = {
      {"~2", "notes.md", "one\n"},
      {history.second.substr(0, 6), "notes.md", "two\n"},
      {"~0", "./notes.md", "two\n"},
      {"~2", "old.md", "old\n"},
      {"2030-03-17 20:00:00 +01:00", "notes.md", "two\n"},  // the second commit's state, by time
      {"~1", "old.md", std::nullopt},
      {"~0", "data.bin", std::string("\0\xff\x01 \n\n", 6)},
      {"~1", "data.bin", std::nullopt},
      {"~0", "never.md", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision + " " + row.path);
    const auto read = read_agent_file(kAgent, row.revision, row.path);
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_EQ(*read, row.content);
  }
  write_text(history.dir / "sub" / "a.md", "a\n");
  // The file was written above, so no files are passed; staging everything picks it up. The commit
  // becomes the new tip, which is what "~0" means from here on.
  history.commit_at(1900010000, {}, {}, "sub");
  // A path is judged by where it leads: "sub/./../../seed" goes into sub, back to the top and then
  // one above it. A backslash separates like a slash. The empty path and "." are the worktree
  // itself, which is no file within it.
  const struct {
    std::string path;
    Kind kind;
  } refused[] = {{"sub", Kind::NotAFile},
                 {"../seed/config", Kind::OutsideWorktree},
                 {"/etc/passwd", Kind::OutsideWorktree},
                 {"sub/./../../seed", Kind::OutsideWorktree},
                 {"sub\\..\\..\\seed", Kind::OutsideWorktree},
                 {"", Kind::OutsideWorktree},
                 {".", Kind::OutsideWorktree}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.path);
    const auto read = read_agent_file(kAgent, "~0", row.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, row.kind) << to_string(read.error());
  }
  // There are two layers here, an error or a result, and in the result a content or none. An error
  // becomes "none", so it fails the comparison instead of being dereferenced.
  EXPECT_EQ(read_agent_file(kAgent, "~0", "sub/a.md").value_or(std::nullopt), "a\n");
}

TEST(ListAgentChanges, SaysWhatChangedBetweenTwoRevisionsAndInTheLastCommit) {
  DatedHistory history;
  // Without an end the span runs to the tip, and without a start it begins at the parent of its
  // end. So an empty span is the last commit, and one that ends at ~1 is what the second commit
  // changed. The lists are in order of path, and swapping the two ends turns added into deleted.
  const struct {
    std::string name;
    ChangeSpan span;
    std::vector<FileChange> changes;
  } rows[] = {
      {"first to tip",
       {.from = "~2"},
       {{ChangeKind::Added, "data.bin"}, {ChangeKind::Changed, "notes.md"}, {ChangeKind::Deleted, "old.md"}}},
      {"first to second",
       {.from = "~2", .to = "~1"},
       {{ChangeKind::Changed, "notes.md"}, {ChangeKind::Deleted, "old.md"}}},
      {"last commit", {}, {{ChangeKind::Added, "data.bin"}}},
      {"second commit", {.to = "~1"}, {{ChangeKind::Changed, "notes.md"}, {ChangeKind::Deleted, "old.md"}}},
      {"one path", {.from = "~2", .paths = {"notes.md"}}, {{ChangeKind::Changed, "notes.md"}}},
      {"backwards",
       {.from = "~0", .to = "~2"},
       {{ChangeKind::Deleted, "data.bin"}, {ChangeKind::Changed, "notes.md"}, {ChangeKind::Added, "old.md"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto changes = list_agent_changes(kAgent, row.span);
    ASSERT_TRUE(changes) << to_string(changes.error());
    EXPECT_EQ(*changes, row.changes);
  }
  // The branch's first commit is the seed commit, which holds no files.
  const auto root = list_agent_changes(kAgent, {.to = "~3"});
  // ~3 is one before the first dated commit. It has no parent to compare with, and that must give
  // a list and not an error.
  ASSERT_TRUE(root) << to_string(root.error());
  EXPECT_EQ(*root, std::vector<FileChange>{});

  const auto text = agent_change_text(kAgent, {.from = "~2", .to = "~1"}, false);
  ASSERT_TRUE(text) << to_string(text.error());
  // The line breaks are part of the match, so the header, the hunk and both lines have to follow
  // one another directly.
  EXPECT_NE(text->find("--- a/notes.md\n+++ b/notes.md\n@@ -1 +1 @@\n-one\n+two\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("deleted file mode"), std::string::npos) << *text;
  const auto coloured = agent_change_text(kAgent, {.from = "~2", .to = "~1"}, true);
  // The escape sequence is git's red for removed lines. An error becomes an empty text, in which
  // nothing is found, so it fails here too.
  EXPECT_NE(coloured.value_or("").find("\x1b[31m-one"), std::string::npos);
  const auto outside = list_agent_changes(kAgent, {.paths = {"../other"}});
  EXPECT_EQ(outside.error().kind, Kind::OutsideWorktree);
}

TEST(AgentHistory, FiltersCommitsByTimeMachineAndPath) {
  DatedHistory history;
  // Returns the subjects newest first. Failure is only expected against, as an ASSERT cannot leave
  // a function that returns a value; an error then yields an empty list.
  const auto subjects = [](const HistoryFilter& filter) {
    std::vector<std::string> found;
    const auto commits = agent_history(kAgent, filter);
    EXPECT_TRUE(commits) << to_string(commits.error());
    for (const AgentCommit& commit : commits.value_or(std::vector<AgentCommit>{})) {
      found.push_back(commit.commit.subject);
    }
    return found;
  };
  using Subjects = std::vector<std::string>;
  // Both bounds include their own second. The second commit was made at 18:46:40, so "since" that
  // time keeps it, and "until" one second earlier in the next line drops it.
  EXPECT_EQ(subjects({.since = "2030-03-17T18:46:40Z"}), (Subjects{"third", "second"}));
  EXPECT_EQ(subjects({.until = "2030-03-17 18:46:39 UTC"}), (Subjects{"first", "init: tracked seed"}));
  // The count applies to what the other filters leave: the newest commit up to that time is the
  // second, not the third at the tip.
  EXPECT_EQ(subjects({.max_count = 1, .until = "2030-03-17T18:46:40Z"}), Subjects{"second"});
  // Deleting a file touches its path as much as creating it, so both commits are found.
  EXPECT_EQ(subjects({.paths = {"old.md"}}), (Subjects{"second", "first"}));
  history.commit(kAgent, "stamped.md", "made on box-7");
  // The dated commits were made by plain git and have no machine to match.
  EXPECT_EQ(subjects({.machine = "box-7"}), Subjects{"made on box-7"});
  EXPECT_EQ(agent_history(kAgent, {.since = "yesterday"}).error().kind, Kind::NotATime);
}

TEST(RestoreAgentFiles, BringsFilesBackAsAStampedCommitAfterTheTip) {
  // The changes go from the tip to the restored state. Thus old.md, deleted since, counts as
  // added, and data.bin, which the first commit did not have yet, as deleted. An empty list of
  // paths takes every file.
  const struct {
    std::string name;
    std::string revision;
    std::vector<std::string> paths;
    std::vector<FileChange> changes;
    std::string subject;
  } rows[] = {
      {"one file", "~2", {"notes.md"}, {{ChangeKind::Changed, "notes.md"}}, "restore notes.md as of "},
      {"a deleted file", "~2", {"old.md"}, {{ChangeKind::Added, "old.md"}}, "restore old.md as of "},
      {"every file",
       "~2",
       {},
       {{ChangeKind::Deleted, "data.bin"}, {ChangeKind::Changed, "notes.md"}, {ChangeKind::Added, "old.md"}},
       "restore every file as of "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a history of its own: a restore adds a commit, after which "~2" would name
    // the second commit and not the first.
    DatedHistory history;
    const std::string before = history.tip();
    // The dry run has to find the same changes as the real one below, while it leaves the commit
    // id empty and the branch where it was.
    const auto dry = restore_agent_files(kAgent, row.revision, row.paths, {.dry_run = true});
    ASSERT_TRUE(dry) << to_string(dry.error());
    EXPECT_EQ(dry->changes, row.changes);
    EXPECT_EQ(dry->commit, "");
    EXPECT_EQ(history.tip(), before);

    const auto restored = restore_agent_files(kAgent, row.revision, row.paths);
    ASSERT_TRUE(restored) << to_string(restored.error());
    EXPECT_EQ(restored->revision.commit.sha, history.first);
    EXPECT_EQ(restored->changes, row.changes);
    EXPECT_EQ(restored->commit, history.tip());
    EXPECT_EQ(git_ok(history.seed(), {"rev-parse", restored->commit + "^"}), before) << "history is not rewritten";
    // The subject closes with the first ten digits of the id; the body checked below has the full
    // id, the time and the old subject.
    EXPECT_EQ(git_ok(history.seed(), {"log", "-1", "--format=%s", kBranch}), row.subject + history.first.substr(0, 10));
    const std::string body = git_ok(history.seed(), {"log", "-1", "--format=%B", kBranch});
    EXPECT_NE(body.find("The files as they were at commit " + history.first + " (2030-03-17T17:46:40Z): first"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Machine: box-7"), std::string::npos) << body;
    // Compares the worktree with the old commit file by file. For a deleted one both sides must be
    // absent, and the file on disk is then not read.
    for (const FileChange& change : row.changes) {
      const auto then = read_agent_file(kAgent, history.first, change.path);
      EXPECT_EQ(then.value_or(std::nullopt), change.kind == ChangeKind::Deleted
                                                 ? std::nullopt
                                                 : std::optional(read_text(history.dir / change.path)));
      EXPECT_EQ(fs::exists(history.dir / change.path), change.kind != ChangeKind::Deleted);
    }
    EXPECT_EQ(history.changes(), "");
    // The test never calls for a sync, so the restore itself must have pushed its commit.
    EXPECT_EQ(git_ok(history.remote(), {"rev-parse", kBranch}), restored->commit) << "synced like any commit";
  }
}

TEST(RestoreAgentFiles, IsUndoneByRestoringAgain) {
  DatedHistory history;
  const std::string before = history.tip();
  ASSERT_TRUE(restore_agent_files(kAgent, "~2", {}));
  EXPECT_EQ(read_text(history.dir / "notes.md"), "one\n");
  // The old tip is named by seven digits of its id, as "~N" now counts from the restore commit.
  const auto undone = restore_agent_files(kAgent, before.substr(0, 7), {});
  ASSERT_TRUE(undone) << to_string(undone.error());
  EXPECT_EQ(read_text(history.dir / "notes.md"), "two\n");
  EXPECT_FALSE(fs::exists(history.dir / "old.md"));
  // The branch holds exactly the old files again, yet it has grown by two commits, the restore and
  // its undoing.
  EXPECT_EQ(git_ok(history.seed(), {"diff", before, kBranch}), "");
  EXPECT_EQ(git_ok(history.seed(), {"rev-list", "--count", before + ".." + kBranch}), "2");

  // The tip already has these files, so there is nothing to commit; the call says so and adds no
  // empty commit.
  const auto again = restore_agent_files(kAgent, before, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::NothingToRestore);
}

// A file that differs from the last commit is never overwritten, whether
// it was changed, staged, deleted, or made where the restore would put one.
TEST(RestoreAgentFiles, RefusesFilesWithUncommittedChangesAndChangesNothing) {
  // In the last row old.md is not in the tip, so git does not track the file written by hand. In
  // the "deleted" row the restore would remove data.bin anyway, and it is refused all the same.
  const struct {
    std::string name;
    std::vector<std::string> paths;
    std::string uncommitted;  // the file the person changed
  } rows[] = {
      {"changed", {"notes.md"}, "notes.md"},
      {"staged", {}, "notes.md"},
      {"deleted", {}, "data.bin"},
      {"new where the restore puts one", {"old.md"}, "old.md"},
  };
  // One history serves all rows, because a refused restore must leave it unchanged.
  DatedHistory history;
  const std::string before = history.tip();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both steps are needed between rows: the reset brings back changed, staged and deleted files
    // but leaves untracked ones, which the clean then removes.
    git_ok(history.dir, {"reset", "-q", "--hard"});
    git_ok(history.dir, {"clean", "-q", "-f"});
    if (row.name == "deleted") {
      fs::remove(history.dir / row.uncommitted);
    } else {
      write_text(history.dir / row.uncommitted, "by hand\n");
    }
    if (row.name == "staged") git_ok(history.dir, {"add", row.uncommitted});
    // Taken after the change by hand, so the comparison below also shows that a staged file is
    // still staged.
    const std::string status = history.changes();
    const auto restored = restore_agent_files(kAgent, "~2", row.paths);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, Kind::UncommittedChanges);
    EXPECT_EQ(restored.error().paths, std::vector<std::string>{row.uncommitted});
    EXPECT_EQ(to_string(restored.error()),
              "uncommitted changes in " + row.uncommitted + "; nothing was restored (commit them first)");
    EXPECT_EQ(history.tip(), before);
    EXPECT_EQ(history.changes(), status);
    if (row.name != "deleted") {
      EXPECT_EQ(read_text(history.dir / row.uncommitted), "by hand\n");
    }
  }
}

// A commit git refuses leaves the files as they were before the restore.
TEST(RestoreAgentFiles, PutsTheFilesBackWhenTheCommitFails) {
  DatedHistory history;
  const std::string before = history.tip();
  StandIns bin;
  // Matches the arguments of the commit made by the restore, and fails only that run. The pattern
  // depends on "commit" being directly followed by "--allow-empty-message"; if the library's
  // arguments change order, the commit goes through and the test fails at the assertion below.
  bin.add_git("case \"$*\" in *' commit --allow-empty-message '*) echo 'fatal: refused here' >&2; exit 1;; esac");
  const auto restored = restore_agent_files(kAgent, "~2", {});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind, Kind::Tracked);
  // git's own words are passed on whole, with their line break.
  EXPECT_EQ(to_string(restored.error()), "git failed: fatal: refused here\n");
  EXPECT_EQ(history.tip(), before);
  // An empty status means that the index was put back along with the files.
  EXPECT_EQ(history.changes(), "");
  EXPECT_EQ(read_text(history.dir / "notes.md"), "two\n");
  EXPECT_FALSE(fs::exists(history.dir / "old.md"));
}

TEST(RestoreAgentFiles, WaitsForTheWorktreeHeldByAnother) {
  DatedHistory history;
  const std::string before = history.tip();
  // The result has to stay in a variable, since the worktree is held for as long as it lives.
  auto held = hold_agent_worktree(kAgent, std::chrono::seconds(10));
  ASSERT_TRUE(held);
  // A short wait, so that the test ends soon after finding the worktree still held.
  const auto restored = restore_agent_files(kAgent, "~2", {}, {.wait = std::chrono::milliseconds(300)});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind, Kind::Tracked);
  // The outer kind says only that a step on the worktree failed; the reason is in the nested
  // error.
  EXPECT_EQ(restored.error().tracked.kind, TrackedError::Kind::Busy);
  EXPECT_EQ(history.tip(), before);
  EXPECT_EQ(read_text(history.dir / "notes.md"), "two\n");
}

TEST(RestoreAgentFiles, RefusesBadRevisionsAndPathsBeforeTouchingTheWorktree) {
  DatedHistory history;
  const std::string before = history.tip();
  // The last two rows have a good revision, so only the path can be the cause: one climbs out of
  // the worktree, the other is absolute.
  const struct {
    std::string revision;
    std::vector<std::string> paths;
    Kind kind;
  } rows[] = {
      {"--upload-pack=x", {}, Kind::NotARevision}, {"", {}, Kind::NotARevision},
      {"~99", {}, Kind::UnknownRevision},          {"2000-01-01T00:00:00Z", {}, Kind::BeforeFirstCommit},
      {"~1", {"../x"}, Kind::OutsideWorktree},     {"~1", {"/tmp"}, Kind::OutsideWorktree},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.revision);
    const auto restored = restore_agent_files(kAgent, row.revision, row.paths);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, row.kind) << to_string(restored.error());
  }
  EXPECT_EQ(history.tip(), before);
  EXPECT_EQ(history.changes(), "");
}

// Two homes on one remote: the restore made in one reaches the other's
// worktree with its next sync.
TEST(RestoreAgentFiles, ReachesTheOtherHomeThroughTheRemote) {
  DatedHistory history;
  // The dated commits are so far only in this home; this sync brings them to the remote, from
  // where the other home can get them.
  ASSERT_EQ(sync_agent(kAgent, BackOff::Ignore)->result, SyncRunResult::Synced);
  TempDir other;
  // Runs the work as if on a second machine. Both variables last only for the call, so what stands
  // outside it acts on the first home again.
  const auto in_other = [&](auto work) {
    const ScopedEnv home("QEL_HOME", platform::path_to_text(other.path()));
    const ScopedEnv machine("COMPUTERNAME", "laptop");
    return work();
  };
  in_other([&] {
    EXPECT_FALSE(
        save_sync_settings({.state = SyncState::Enabled, .remote_url = platform::path_to_text(history.remote())}));
    EXPECT_TRUE(ensure_agent_worktree(kAgent));
    EXPECT_EQ(sync_agent(kAgent, BackOff::Ignore)->result, SyncRunResult::Synced);
    // Nothing was committed in this home, so the third commit can only have come through the
    // remote.
    EXPECT_EQ(resolve_agent_revision(kAgent, "~0")->commit.sha, history.third);
  });
  const auto restored = restore_agent_files(kAgent, "~2", {"old.md"});
  ASSERT_TRUE(restored) << to_string(restored.error());
  // Holds before any further sync: the restore has already pushed its commit.
  EXPECT_EQ(git_ok(history.remote(), {"rev-parse", kBranch}), restored->commit);
  in_other([&] {
    EXPECT_EQ(sync_agent(kAgent, BackOff::Ignore)->result, SyncRunResult::Synced);
    const fs::path worktree = ensure_agent_worktree(kAgent).value_or("");
    EXPECT_EQ(read_text(worktree / "old.md"), "old\n");
    EXPECT_EQ(resolve_agent_revision(kAgent, "~0")->commit.sha, restored->commit);
    // Undone there, and back here with the next sync.
    const auto undone = restore_agent_files(kAgent, "~1", {"old.md"});
    // "~1" is the third commit now that the restore is the tip. It has no old.md, so restoring
    // that path removes the file. A failed ASSERT leaves only this lambda, not the whole test.
    ASSERT_TRUE(undone) << to_string(undone.error());
    EXPECT_FALSE(fs::exists(worktree / "old.md"));
    EXPECT_EQ(undone->revision.commit.sha, history.third);
  });
  EXPECT_EQ(sync_agent(kAgent, BackOff::Ignore)->result, SyncRunResult::Synced);
  EXPECT_FALSE(fs::exists(history.dir / "old.md"));
  // The subject names the third commit, the state that the undoing went back to, which shows that
  // the other home's commit is now the tip here.
  EXPECT_EQ(git_ok(history.seed(), {"log", "-1", "--format=%s", kBranch}),
            "restore old.md as of " + history.third.substr(0, 10));
}

}  // namespace
}  // namespace qel::test
