// git's words, by which the library decides what a failed run means: each
// classifier against the texts git and the hosting services write, and
// against what the git on PATH says when a run meets each case for real.
#include "common/git/git_words.hpp"

#include <gtest/gtest.h>

#include "common/git/runner.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// The three digits count only with words that make them a status, such as "HTTP 404", "404 Not
// Found" or "returned error: 404". The number has to end there: "returned error: 404" is true and
// "returned error: 4040" is false. The same phrases inside a quoted path, as in '/srv/HTTP
// 404/agents.git', say nothing about the remote. Letter case matters in the wordings, since
// "Repository not found" is taken and "repository not found" is not.
TEST(IsRemoteMissing, TakesNotFoundTextsAndGitsWordsForTheStatus404) {
  // Error texts as git and hosting services write them.
  const std::pair<std::string_view, bool> rows[] = {
      {"remote: Repository not found.\nfatal: repository 'https://github.com/o/r.git/' not found\n", true},
      {"fatal: Repository not found", true},
      {"remote: Repository is archived", true},
      {"fatal: unable to access 'https://example.com/o/r.git/': The requested URL returned error: 404\n", true},
      {"error: RPC failed; HTTP 404 curl 22 The requested URL returned error: 404\n"
       "fatal: expected flush after ref listing\n",
       true},
      {"404 Not Found", true},
      {"HTTP/1.1 404", true},
      {"< HTTP/2 404 \r\n", true},
      // A port, a commit id or a longer number that holds the three digits.
      {"fatal: unable to access 'http://127.0.0.1:14040/open/r.git/': Failed to connect to 127.0.0.1 port 14040 "
       "after 0 ms: Couldn't connect to server\n",
       false},
      {"ssh: connect to host 127.0.0.1 port 40400: Connection refused\r\nfatal: Could not read from remote "
       "repository.\n\nPlease make sure you have the correct access rights\nand the repository exists.\n",
       false},
      {"fatal: unable to connect to 127.0.0.1:\n127.0.0.1[0: 127.0.0.1]: errno=Connection refused\n"
       "git://127.0.0.1:4404/r.git\n",
       false},
      {"error: could not apply 404be1c... edit notes\n", false},
      {"error: could not apply c4045e1... edit notes\n", false},
      {"error: could not apply e1c4404... edit notes\n", false},
      {"To http://127.0.0.1:34041/open/r.git\n ! [rejected]        a-tolvo -> a-tolvo (fetch first)\n", false},
      {"error: 4040 bytes", false},
      {"The requested URL returned error: 4040", false},
      // "404" inside a URL or a path: a number of its own, but no status.
      {"fatal: unable to access 'http://127.0.0.1:1/team-404/agents.git/': Failed to connect to 127.0.0.1 port 1 "
       "after 0 ms: Couldn't connect to server\n",
       false},
      {"To http://127.0.0.1:34041/team-404/r.git\n ! [rejected]        a-tolvo -> a-tolvo (fetch first)\n", false},
      {"fatal: '/srv/HTTP 404/agents.git' does not appear to be a git repository\n", false},
      {"fatal: '/srv/404 Not Found/agents.git' does not appear to be a git repository\n", false},
      {"error: (404)", false},
      // Other texts of a missing repository are not among them.
      // git's own words when a smart HTTP server answers 404.
      {"fatal: repository 'http://127.0.0.1:8080/open/missing.git/' not found\n", true},
      {"fatal: repository 'http://h/a.git/' not found", true},
      {"remote: repository not found", false},
      {"fatal: 'repository' not found", false},
      {"fatal: could not read from remote repository", false},
      {"", false},
  };
  for (const auto& [text, missing] : rows) {
    // The rows share one expectation, so the trace is what tells which text failed.
    SCOPED_TRACE(text);
    EXPECT_EQ(is_remote_missing(text), missing);
  }
}

// A refused connection is an answer, so it is no stall, while a connection that timed out is one.
// The path "/srv/Operation too/slow.git" comes close to curl's "Operation too slow", but the slash
// breaks the phrase, so it must not match.
TEST(SaysStalled, TakesTheGiveUpOfCurlAndSshOnARemoteThatStoppedAnswering) {
  const std::pair<std::string_view, bool> rows[] = {
      {"fatal: unable to access 'http://127.0.0.1:4711/open/agents.git/': Operation too slow. Less than 1 bytes/sec "
       "transferred the last 10 seconds\n",
       true},
      {"Connection timed out during banner exchange\r\nConnection to 127.0.0.1 port 4711 timed out\r\n"
       "fatal: Could not read from remote repository.\n",
       true},
      {"Timeout, server 127.0.0.1 not responding.\r\nfatal: the remote end hung up unexpectedly\n", true},
      {"ssh: connect to host example.com port 22: Connection timed out\r\n", true},
      {"fatal: unable to access 'http://h/a.git/': Failed to connect to h port 80: Connection refused\n", false},
      {"fatal: '/srv/Operation too/slow.git' does not appear to be a git repository\n", false},
      {"", false},
  };
  for (const auto& [text, stalled] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(says_stalled(text), stalled);
  }
}

// The reason decides, not the refusal alone. "(failed to update ref)" is true next to a "cannot
// lock ref" line that says the ref moved or already exists, and false by itself. "(fetch first)"
// without the "[rejected]" line around it is false as well. A run that timed out or never started
// is false, because git then gave no verdict on the push.
TEST(BehindRemote, TakesOnlyAPushRefusedForCommitsTheRemoteBrought) {
  // git's texts: its own client's, and its receive-pack's as a local path,
  // git daemon and smart HTTP relay them.
  const std::pair<GitError, bool> rows[] = {
      {GitError::non_zero("To git://127.0.0.1:9418/agents.git\n ! [rejected]        a-tolvo -> a-tolvo (fetch first)\n"
                          "error: failed to push some refs to 'git://127.0.0.1:9418/agents.git'\n"),
       true},
      {GitError::non_zero("remote: error: cannot lock ref 'refs/heads/a-tolvo': is at 1f0c but expected 9a2e\n"
                          "To /srv/agents.git\n ! [remote rejected] a-tolvo -> a-tolvo (failed to update ref)\n"),
       true},
      // Another machine created the branch first.
      {GitError::non_zero("remote: error: cannot lock ref 'refs/heads/a-tolvo': reference already exists\n"
                          "To /srv/agents.git\n ! [remote rejected] a-tolvo -> a-tolvo (failed to update ref)\n"),
       true},
      // The remote's tip was here already, and the pushed branch lacks it.
      {GitError::non_zero(" ! [rejected]        a-tolvo -> a-tolvo (non-fast-forward)\n"), true},
      {GitError::non_zero(" ! [remote rejected] a-tolvo -> a-tolvo (pre-receive hook declined)\n"), false},
      {GitError::non_zero(" ! [remote rejected] a-tolvo -> a-tolvo (failed to update ref)\n"), false},
      {GitError::non_zero("fatal: 'a-tolvo' already exists\n"), false},
      {GitError::non_zero("(fetch first)"), false},
      {GitError::timeout(), false},
      {GitError::spawn_failed(), false},
  };
  for (const auto& [error, behind] : rows) {
    // A GitError is more than its text, so debug_string labels the row. The timeout and the failed
    // start have no message in the table to tell them apart by.
    SCOPED_TRACE(debug_string(error));
    EXPECT_EQ(behind_remote(error), behind);
  }
}

// The word has to begin a line, though not the first one: the ssh row has it after a line break
// and is true, while "hint: fatal: is a word here" has it in mid-line and is false. A rejected
// push ends in "error:" lines and does not count as fatal.
TEST(SaysFatal, TakesALineWhereGitGaveUp) {
  const std::pair<std::string_view, bool> rows[] = {
      {"fatal: '/srv/a.git' does not appear to be a git repository\n", true},
      {"ssh: connect to host h port 22: Connection refused\nfatal: Could not read from remote repository.\n", true},
      {" ! [rejected]        a-x -> a-x (non-fast-forward)\nerror: failed to push some refs\n", false},
      {"hint: fatal: is a word here\n", false},
      {"", false},
  };
  for (const auto& [text, fatal] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(says_fatal(text), fatal);
  }
}

// The match keeps to git's own lower-case "couldn't"; the same sentence with a capital C is false.
// A remote that is no repository must stay false too, or a wrong address would pass for a branch
// that has yet to be made.
TEST(LacksRemoteBranch, TakesOnlyAFetchOfABranchTheRemoteDoesNotHave) {
  const std::pair<GitError, bool> rows[] = {
      {GitError::non_zero("fatal: couldn't find remote ref a-tolvo\n"), true},
      {GitError::non_zero("fatal: '/srv/agents.git' does not appear to be a git repository\n"), false},
      {GitError::non_zero("fatal: Couldn't find remote ref a-tolvo\n"), false},
      {GitError::timeout(), false},
  };
  for (const auto& [error, lacks] : rows) {
    SCOPED_TRACE(debug_string(error));
    EXPECT_EQ(lacks_remote_branch(error), lacks);
  }
}

// Letter case is ignored here, unlike in the classifiers for a missing remote or branch, and by
// Unicode's rules rather than ASCII's. In the Kelvin row the escape takes exactly four hex digits,
// so it ends at 212A and "TREE" follows; lower-cased, the word reads "worktree". The older wording
// "is already checked out at" is not among the phrases taken.
TEST(SaysAlreadyThere, TakesAWorktreeOrBranchThatIsThereInAnyCase) {
  const std::pair<std::string_view, bool> rows[] = {
      {"Preparing worktree (new branch 'a-tolvo')\nfatal: a branch named 'a-tolvo' already exists\n", true},
      {"Preparing worktree (new branch 'a-tolvo')\nfatal: '/h/psyches/tracked/agents/tolvo' already exists\n", true},
      // Newer gits, for a branch checked out in another worktree.
      {"fatal: 'a-tolvo' is already used by worktree at '/h/agents/tolvo'\n", true},
      {"FATAL: A BRANCH NAMED 'A-TOLVO' ALREADY EXISTS\n", true},
      // The Kelvin sign lower-cases to an ASCII "k", as in a translation
      // that capitalises.
      {"fatal: 'a-tolvo' ALREADY USED BY WOR\u212ATREE\n", true},
      {"fatal: 'a-tolvo' is already checked out at '/h/agents/tolvo'\n", false},
      {"fatal: invalid reference: main\n", false},
      {"", false},
  };
  for (const auto& [text, there] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(says_already_there(text), there);
  }
}

// A lone line break counts as nothing, so the text is judged without its white space. A timeout
// and a failed start are false although they bring no message either: silence has a meaning only
// when git itself ran and exited with a non-zero status.
TEST(FailedSilently, TakesANonZeroExitWithNothingOnStandardError) {
  const std::pair<GitError, bool> rows[] = {
      {GitError::non_zero(""), true},
      {GitError::non_zero("\n"), true},
      {GitError::non_zero("error: key does not contain a section: nosection\n"), false},
      {GitError::timeout(), false},
      {GitError::spawn_failed(), false},
  };
  for (const auto& [error, silent] : rows) {
    SCOPED_TRACE(debug_string(error));
    EXPECT_EQ(failed_silently(error), silent);
  }
}

// GH013 alone is not enough, since GitHub uses it for any rule violation; the "PUSH PROTECTION"
// line has to come with it. GH009 is about secrets by itself and suffices. A bare "pre-receive
// hook declined" names no service and gives no value.
TEST(PushProtectionOf, NamesTheServiceWhosePushProtectionRefused) {
  const std::pair<std::string_view, std::optional<PushProtection>> rows[] = {
      {"remote: error: GH013: Repository rule violations found for refs/heads/a-tolvo.\n"
       "remote: - GITHUB PUSH PROTECTION\nremote:     - Push cannot contain secrets\n",
       PushProtection::GitHub},
      {"remote: error: GH009: Secrets detected! This push failed.\n", PushProtection::GitHub},
      {"remote: PUSH BLOCKED: Secrets detected in code changes\n", PushProtection::GitLabSecrets},
      {"remote: GitLab: File name .ssh/id_ed25519 was prohibited by the pattern \"id_ed25519$\".\n",
       PushProtection::GitLabRules},
      {"remote: error: VS403654: The push was rejected because it contains one or more secrets.\n",
       PushProtection::Azure},
      // GitHub's other repository rules are no push protection.
      {"remote: error: GH013: Repository rule violations found for refs/heads/main.\n"
       "remote: - Cannot update this protected ref.\n",
       std::nullopt},
      {" ! [remote rejected] a-tolvo -> a-tolvo (pre-receive hook declined)\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, service] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(push_protection_of(text), service);
  }
}

// What the git on PATH says, run into each case: the classifiers must read
// its words, whatever its version.
TEST(GitWords, TheGitHereSaysWhatTheClassifiersRead) {
  // One bare remote and two clones of it stand for two machines that push the same branch.
  const TempDir dir;
  const fs::path remote = dir.path() / "remote.git";
  const fs::path mine = dir.path() / "mine";
  const fs::path other = dir.path() / "other";
  // Hands back the result of the run instead of demanding success, because the cases below need
  // the error of a run that fails.
  const auto git = [](const fs::path& where, std::vector<std::string> args) {
    // Options for git as a whole must stand before the subcommand, so they go in at the front:
    // {"push", "origin"} becomes "-C <where> -c ... push origin". The identity lets commits work
    // on a machine where none is configured.
    args.insert(args.begin(), {"-C", where.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"});
    return run_git(args, std::nullopt, 30s);
  };
  git_ok(dir.path(), {"init", "-q", "--bare", remote.string()});
  // Both clones are taken while the remote is still empty, so each makes a root commit of its own
  // and neither branch can fast-forward to the other.
  for (const fs::path& clone : {mine, other}) {
    git_ok(dir.path(), {"clone", "-q", remote.string(), clone.string()});
    // The message differs by clone for a reason. Two empty root commits with the same identity,
    // second and message would have the same id, and the later push would then find nothing to do
    // instead of being refused.
    ASSERT_TRUE(git(clone, {"commit", "-q", "--allow-empty", "-m", clone.filename().string()}));
  }
  // This push creates the branch on the remote after the other clone was made, so that clone knows
  // nothing of it yet.
  ASSERT_TRUE(git(mine, {"push", "-q", "origin", "HEAD:refs/heads/a-tolvo"}));

  // The remote's tip is a commit this clone does not have, which git reports as "fetch first".
  const auto overtaken = git(other, {"push", "origin", "HEAD:refs/heads/a-tolvo"});
  // The error may be read only when there is no value, so each case stops the test here if git
  // unexpectedly succeeded.
  ASSERT_FALSE(overtaken);
  EXPECT_TRUE(behind_remote(overtaken.error())) << debug_string(overtaken.error());
  // With the remote's tip fetched, the same push is refused in other words, as "non-fast-forward".
  // Without this step the second push would only repeat the first case.
  ASSERT_TRUE(git(other, {"fetch", "-q", "origin"}));
  const auto forced_away = git(other, {"push", "origin", "HEAD:refs/heads/a-tolvo"});
  ASSERT_FALSE(forced_away);
  EXPECT_TRUE(behind_remote(forced_away.error())) << "non-fast-forward: " << debug_string(forced_away.error());

  const auto no_branch = git(mine, {"fetch", "origin", "a-nobody"});
  ASSERT_FALSE(no_branch);
  EXPECT_TRUE(lacks_remote_branch(no_branch.error())) << debug_string(no_branch.error());
  // Here the repository itself is absent, not just the branch. It must read as a fatal error and
  // not as a missing branch.
  const auto no_remote = git(mine, {"fetch", (dir.path() / "missing.git").string(), "a-tolvo"});
  ASSERT_FALSE(no_remote);
  EXPECT_FALSE(lacks_remote_branch(no_remote.error())) << debug_string(no_remote.error());
  EXPECT_TRUE(says_fatal(no_remote.error().stderr_text)) << debug_string(no_remote.error());

  git_ok(mine, {"branch", "a-kept"});
  // The path is free and only the branch name is taken, so the failure can come from the branch
  // alone.
  const auto branch_there = git(mine, {"worktree", "add", (dir.path() / "wt").string(), "-b", "a-kept"});
  ASSERT_FALSE(branch_there);
  EXPECT_TRUE(says_already_there(branch_there.error().stderr_text)) << debug_string(branch_there.error());
  // The directory needs a file in it, because git accepts an existing empty directory for a new
  // worktree.
  write_text(dir.path() / "taken" / "file", "x");
  const auto directory_there = git(mine, {"worktree", "add", (dir.path() / "taken").string(), "-b", "a-new"});
  ASSERT_FALSE(directory_there);
  EXPECT_TRUE(says_already_there(directory_there.error().stderr_text)) << debug_string(directory_there.error());
  // The counterpart: path and branch name are both free and only the start point names no commit,
  // so a failed "worktree add" does not by itself mean that something is already there.
  const auto bad_start = git(mine, {"worktree", "add", (dir.path() / "wt").string(), "-b", "a-other", "nowhere"});
  ASSERT_FALSE(bad_start);
  EXPECT_FALSE(says_already_there(bad_start.error().stderr_text)) << debug_string(bad_start.error());

  // With nothing staged git exits with 1 and writes its explanation to standard output, which
  // leaves standard error empty.
  const auto nothing_staged = git(mine, {"commit", "-m", "nothing"});
  ASSERT_FALSE(nothing_staged);
  EXPECT_TRUE(failed_silently(nothing_staged.error())) << debug_string(nothing_staged.error());
  // A well-formed key that is not set gives exit status 1 and no message at all.
  const auto unset_key = git(mine, {"config", "--get", "remote.nowhere.url"});
  ASSERT_FALSE(unset_key);
  EXPECT_TRUE(failed_silently(unset_key.error())) << debug_string(unset_key.error());
  // A key without a dot has no section, which git reports on standard error. That keeps a
  // malformed key apart from an unset one.
  const auto bad_key = git(mine, {"config", "--get", "nosection"});
  ASSERT_FALSE(bad_key);
  EXPECT_FALSE(failed_silently(bad_key.error())) << debug_string(bad_key.error());
}

}  // namespace
}  // namespace qel::test
