// The user's own git set-up and environment (global configuration, hooks,
// signing, identity variables) never break, re-sign or hijack the library's
// git runs in its private repositories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/git/identity.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

// A directory of hooks that each leave a mark and refuse.
fs::path refusing_hooks(const fs::path& dir, const fs::path& marks) {
  for (const char* hook : {"pre-commit", "commit-msg", "prepare-commit-msg", "post-commit", "pre-push", "post-checkout",
                           "pre-rebase", "post-rewrite", "reference-transaction"}) {
    write_script(dir / hook, "echo " + std::string(hook) + " >> '" + marks.string() + "'\nexit 1");
  }
  return dir;
}

// Two payload commits of agent tolvo in `home`: both must be made as the
// library's identity and reach the remote.
void expect_two_commits_reach_the_remote(const SyncedHome& home) {
  auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  for (const char* content : {"first\n", "second\n"}) {
    write_text(*worktree / "notes.md", content);
    auto done = commit_agent_payload("tolvo", {"notes.md"}, content);
    ASSERT_TRUE(done) << debug_string(done.error());
  }
  const std::string identity = "qel-bootstrap <" + std::string(kCommitUserEmail) + ">";
  EXPECT_EQ(git_ok(home.remote(), {"log", "--format=%an <%ae>|%cn <%ce>|%G?", "a-tolvo"}),
            identity + "|" + identity + "|N\n" + identity + "|" + identity + "|N\n" + identity + "|" + identity + "|N");
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(*worktree, {"rev-parse", "HEAD"}));
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u) << load_sync_settings().last_failure_reason.value_or("");
  EXPECT_TRUE(worktree_status(TrackedKind::Agent, "tolvo")->last_reached) << "when it last reached the remote is kept";
}

TEST(UserSetup, GlobalConfigurationNeverBreaksOrSignsTheLibrarysCommits) {
  const TempDir setup;
  const fs::path marks = setup.path() / "marks";
  const fs::path hooks = refusing_hooks(setup.path() / "hooks", marks);
  refusing_hooks(setup.path() / "template" / "hooks", marks);
  write_script(setup.path() / "failing-gpg", "echo 'gpg: signing failed' >&2\nexit 2");

  const struct {
    const char* name;
    std::string config;
  } rows[] = {
      {"signing with a gpg that fails",
       "[commit]\n\tgpgSign = true\n[gpg]\n\tprogram = " + (setup.path() / "failing-gpg").string() + "\n"},
      {"ssh signing with a missing key",
       "[commit]\n\tgpgSign = true\n[gpg]\n\tformat = ssh\n[user]\n\tsigningKey = /nonexistent/key\n"},
      {"push signing", "[push]\n\tgpgSign = true\n"},
      {"global hooks that refuse", "[core]\n\thooksPath = " + hooks.string() + "\n"},
      {"init template with hooks that refuse",
       "[init]\n\ttemplateDir = " + (setup.path() / "template").string() + "\n"},
      // Settings that do no harm keep working.
      {"another default branch", "[init]\n\tdefaultBranch = trunk\n"},
      {"push.default nothing", "[push]\n\tdefault = nothing\n"},
      {"rebase autostash", "[rebase]\n\tautoStash = true\n"},
      {"gc after every commit", "[gc]\n\tauto = 1\n\tautoDetach = false\n"},
      {"fsck on every transfer", "[transfer]\n\tfsckObjects = true\n[fetch]\n\tfsckObjects = true\n"},
      {"line ending conversion", "[core]\n\tautocrlf = true\n"},
      {"no reflogs", "[core]\n\tlogAllRefUpdates = false\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SyncedHome home;
    // The remote's hooks are the remote's own business: it has none, even
    // where the user's global hooks path would reach it.
    git_ok(home.remote(), {"config", "core.hooksPath", (setup.path() / "no-hooks").string()});
    write_text(setup.path() / "gitconfig", row.config);
    const ScopedEnv global("GIT_CONFIG_GLOBAL", (setup.path() / "gitconfig").string());
    expect_two_commits_reach_the_remote(home);
    EXPECT_EQ(read_text(marks), "<missing>") << "a hook of the user's ran";
  }
}

TEST(UserSetup, IdentityAndTemplateVariablesNeverReachTheLibrarysCommits) {
  const TempDir setup;
  const fs::path marks = setup.path() / "marks";
  refusing_hooks(setup.path() / "template" / "hooks", marks);
  const SyncedHome home;
  // What git exports to a hook, and what a user may set in a shell.
  const ScopedEnv author_name("GIT_AUTHOR_NAME", "Intruder");
  const ScopedEnv author_email("GIT_AUTHOR_EMAIL", "intruder@example.invalid");
  const ScopedEnv author_date("GIT_AUTHOR_DATE", "2001-01-01T00:00:00Z");
  const ScopedEnv committer_name("GIT_COMMITTER_NAME", "Intruder");
  const ScopedEnv committer_email("GIT_COMMITTER_EMAIL", "intruder@example.invalid");
  const ScopedEnv committer_date("GIT_COMMITTER_DATE", "2001-01-01T00:00:00Z");
  const ScopedEnv templates("GIT_TEMPLATE_DIR", (setup.path() / "template").string());
  expect_two_commits_reach_the_remote(home);
  EXPECT_EQ(read_text(marks), "<missing>") << "a hook from the user's templates ran";
  EXPECT_EQ(git_ok(home.remote(), {"log", "--format=%ad", "--date=format:%Y", "-1", "a-tolvo"}).substr(0, 2), "20");
  EXPECT_NE(git_ok(home.remote(), {"log", "--format=%cd", "--date=format:%Y", "-1", "a-tolvo"}), "2001");
}

TEST(UserSetup, FileNamesArePathsNeverPatterns) {
  const struct {
    const char* name;                  // the name given to the commit
    std::vector<std::string> present;  // the files in the worktree
    bool commits;                      // whether the named file exists and is committed
  } rows[] = {
      {":/", {"a.txt"}, false},
      {"*.md", {"x.md", "y.md"}, false},
      {"*.md", {"*.md", "x.md", "y.md"}, true},
      {"[ab].txt", {"[ab].txt", "a.txt", "b.txt"}, true},
      {":(glob)**", {"a.txt"}, false},
      {"notes?.md", {"notes?.md", "notes1.md"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TempHome home;
    auto worktree = ensure_agent_worktree("tolvo");
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    for (const auto& file : row.present) write_text(*worktree / file, file + "\n");
    auto done = commit_agent_payload("tolvo", {row.name}, "one file");
    EXPECT_EQ(done.has_value(), row.commits) << (done ? "" : debug_string(done.error()));
    // Exactly the named file is in the commit, or nothing was staged.
    const std::string staged = git_ok(*worktree, {"diff", "--cached", "--name-only"});
    const std::string committed = git_ok(*worktree, {"show", "--format=", "--name-only", "HEAD"});
    EXPECT_EQ(row.commits ? committed : staged, row.commits ? row.name : "");
  }
}

}  // namespace
}  // namespace qel::test
