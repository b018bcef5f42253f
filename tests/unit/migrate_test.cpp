#include <gtest/gtest.h>

#include <functional>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/legacy.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

constexpr std::string_view kGitUnavailableWarning =
    "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still functional)\n";
constexpr std::string_view kFirstImport = "migrate: tolvo \u2014 import legacy flat layout";
constexpr std::string_view kOrphanRecovery = "migrate: tolvo \u2014 import legacy flat layout (orphan recovery)";

// Standard error written while `action` runs, without the stamp's one-time
// line about the process's own directory, which depends on where the tests
// run and is no concern of the migration.
std::string stderr_of(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  std::string text = testing::internal::GetCapturedStderr();
  const std::string stamp_line = "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";
  if (const auto at = text.find(stamp_line); at != std::string::npos) text.erase(at, stamp_line.size());
  return text;
}

class Migration : public testing::Test {
 protected:
  [[nodiscard]] fs::path root() const { return home_.path() / "psyches" / "tracked"; }
  [[nodiscard]] static fs::path worktree(std::string_view agent = "tolvo") { return tracked_agent_dir(agent); }
  void legacy(std::string_view name, std::string_view content) const { write_text(root() / name, content); }
  [[nodiscard]] std::string shown(std::string_view name) const { return platform::path_to_text(root() / name); }

  static std::size_t migrate(bool orphan_recovery) {
    const auto count = migrate_legacy_layout(seed_path(), orphan_recovery);
    EXPECT_TRUE(count) << debug_string(count.error());
    return count.value_or(0);
  }
  static void bootstrap() {
    const auto seed = bootstrap_tracked_repo();
    ASSERT_TRUE(seed) << debug_string(seed.error());
  }
  static void ensure_worktree_of(std::string_view agent) {
    const auto path = ensure_agent_worktree(agent);
    ASSERT_TRUE(path) << debug_string(path.error());
  }

  // The full message and the files of the newest commit on the agent's branch.
  static std::string last_message(std::string_view agent = "tolvo") {
    return git_ok(worktree(agent), {"log", "-1", "--format=%B", "a-" + std::string(agent)});
  }
  static std::string last_files(std::string_view agent = "tolvo") {
    return git_ok(worktree(agent), {"show", "--name-only", "--format=", "a-" + std::string(agent)});
  }

  TempHome home_;
  ScopedEnv machine_{"COMPUTERNAME", "test-box"};
};

// The subject and the start of the stamp that follows it.
std::string stamped(std::string_view subject) { return std::string(subject) + "\n\nMachine: test-box\nProject: "; }

TEST_F(Migration, FirstBootstrapImportsTheFlatFiles) {
  legacy("tolvo.log", "log line\n");
  legacy("tolvo.md", "# context\n");
  legacy("tolvo-memformat.xml", "<memory/>\n");
  write_text(owlery_agent_info_path("tolvo"), R"({"project_history":["atlas"]})");

  EXPECT_EQ(stderr_of([] { bootstrap(); }), "migrated 1 agents to forked layout\n");

  for (const char* name : {"tolvo.log", "tolvo.md", "tolvo-memformat.xml"}) {
    EXPECT_FALSE(platform::entry_exists(root() / name)) << name;
  }
  EXPECT_EQ(read_text(worktree() / "daemon.log"), "log line\n");
  EXPECT_EQ(read_text(worktree() / "live_context.md"), "# context\n");
  EXPECT_EQ(read_text(worktree() / "memformat.xml"), "<memory/>\n");
  EXPECT_EQ(read_text(worktree() / "info.json").rfind(R"({"agent_id":"tolvo","last_started":")", 0), 0u);
  EXPECT_NE(read_text(worktree() / "info.json").find(R"("last_project_name":"atlas")"), std::string::npos);
  EXPECT_EQ(last_message().rfind(stamped(kFirstImport), 0), 0u) << last_message();
  EXPECT_EQ(last_files(), "daemon.log\ninfo.json\nlive_context.md\nmemformat.xml");
  EXPECT_EQ(git_ok(worktree(), {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(worktree(), {"rev-list", "--count", "a-tolvo"}), "2") << "the seed commit and the import";
}

TEST_F(Migration, FilesAppearingAgainAreRecoveredOverTheWorktreeCopies) {
  legacy("tolvo.log", "old log\n");
  legacy("tolvo.md", "old context\n");
  legacy("tolvo-memformat.xml", "<old/>\n");
  (void)stderr_of([] { bootstrap(); });
  const std::string info = read_text(worktree() / "info.json");
  legacy("tolvo.log", "new log\n");
  legacy("tolvo.md", "new context\n");
  legacy("tolvo-memformat.xml", "<new/>\n");

  EXPECT_EQ(stderr_of([] { ensure_worktree_of("tolvo"); }), "migrated 1 agents to forked layout\n");

  EXPECT_EQ(read_text(worktree() / "daemon.log"), "new log\n");
  EXPECT_EQ(read_text(worktree() / "live_context.md"), "new context\n");
  EXPECT_EQ(read_text(worktree() / "memformat.xml"), "<new/>\n");
  EXPECT_EQ(read_text(worktree() / "info.json"), info) << "seeded once only";
  EXPECT_EQ(last_message().rfind(stamped(kOrphanRecovery), 0), 0u) << last_message();
  EXPECT_EQ(last_files(), "daemon.log\nlive_context.md\nmemformat.xml");
  EXPECT_EQ(git_ok(worktree(), {"status", "--porcelain"}), "");
  EXPECT_FALSE(platform::entry_exists(root() / "tolvo.log"));
}

TEST_F(Migration, OnlyTheFilesPresentAreCommitted) {
  legacy("tolvo.md", "# context\n");
  EXPECT_EQ(stderr_of([] { bootstrap(); }), "migrated 1 agents to forked layout\n");
  EXPECT_EQ(last_files(), "info.json\nlive_context.md");
  EXPECT_FALSE(platform::entry_exists(worktree() / "daemon.log"));
  EXPECT_FALSE(platform::entry_exists(worktree() / "memformat.xml"));
}

TEST_F(Migration, SeveralAgentsAreCountedTogether) {
  bootstrap();
  legacy("zeta.log", "z\n");
  legacy("alpha.md", "a\n");
  legacy("alpha-memformat.xml", "<a/>\n");

  std::size_t count = 0;
  EXPECT_EQ(stderr_of([&] { count = migrate(true); }), "migrated 2 agents to forked layout\n");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(last_files("alpha"), "info.json\nlive_context.md\nmemformat.xml");
  EXPECT_EQ(last_files("zeta"), "daemon.log\ninfo.json");
  EXPECT_EQ(last_message("zeta").rfind("migrate: zeta \u2014 import legacy flat layout (orphan recovery)\n\n", 0), 0u);
}

TEST_F(Migration, NamesThatAreNoAgentFilesAreLeftAloneWithoutGit) {
  for (const char* dir : {"seed", "agents", "projects", "alpha.log"}) fs::create_directories(root() / dir / "inner");
  const char* names[] = {
      "seed.log",  "agents.md", "projects-memformat.xml", "two words.md", "a.b.log",       "notes.txt",
      ".log",      ".md",       "-memformat.xml",         "TOLVO.LOG",    "tolvo.log.bak", "caf\xc3\xa9.md",
      "bad\xff.md"};
  for (const char* name : names) legacy(name, "x");
  const GitCallLog git_calls;

  std::size_t count = 1;
  EXPECT_EQ(stderr_of([&] { count = migrate(true); }), "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(git_calls.calls(), "");
  for (const char* name : names) EXPECT_EQ(read_text(root() / name), "x") << name;
  EXPECT_TRUE(fs::is_directory(root() / "alpha.log" / "inner"));
  EXPECT_FALSE(fs::exists(root() / "agents" / "alpha"));
}

TEST_F(Migration, BootstrapWithNothingToMigrateStartsOnlyThePrune) {
  bootstrap();
  const GitCallLog git_calls;
  EXPECT_EQ(stderr_of([] { bootstrap(); }), "");
  EXPECT_EQ(git_calls.calls(), private_command(seed_path(), "worktree prune") + "\n");
}

TEST_F(Migration, EmptyHomeGivesNothingAndPrintsNothing) {
  std::size_t count = 1;
  EXPECT_EQ(stderr_of([&] { count = migrate(false); }), "");
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(Migration, DirectoryBesideAFileIsReportedAndTheFileMigrated) {
  fs::create_directories(root() / "beta.log" / "inner");
  legacy("beta.md", "b\n");
  EXPECT_EQ(stderr_of([] { bootstrap(); }), "WARNING: skipping non-regular legacy file " + shown("beta.log") +
                                                "\nmigrated 1 agents to forked layout\n");
  EXPECT_TRUE(fs::is_directory(root() / "beta.log" / "inner"));
  EXPECT_EQ(last_files("beta"), "info.json\nlive_context.md");
}

TEST_F(Migration, SymbolicLinksAreNeverMigrated) {
  write_text(home_.path() / "target.md", "t");
  fs::create_directories(home_.path() / "target-dir");
  fs::create_directories(root());
  fs::create_symlink(home_.path() / "target.md", root() / "gamma.md");
  fs::create_symlink(home_.path() / "target-dir", root() / "eps.log");
  fs::create_symlink(home_.path() / "nowhere.md", root() / "delta.md");

  std::size_t count = 1;
  EXPECT_EQ(stderr_of([&] { count = migrate(true); }), "WARNING: skipping symlinked legacy file " + shown("eps.log") +
                                                           "\n" + "WARNING: skipping symlinked legacy file " +
                                                           shown("gamma.md") + "\n");
  EXPECT_EQ(count, 0u);
  for (const char* link : {"gamma.md", "eps.log", "delta.md"}) EXPECT_TRUE(fs::is_symlink(root() / link)) << link;
  EXPECT_FALSE(platform::entry_exists(root() / "agents"));
  EXPECT_FALSE(platform::entry_exists(root() / "seed")) << "no worktree, so no repository either";
  EXPECT_EQ(read_text(home_.path() / "target.md"), "t");
}

TEST_F(Migration, GhostGitIsRemovedAndNamedWithForwardSlashes) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a repository directory",
       [](const fs::path& ghost) {
         write_text(ghost / "HEAD", "ref: refs/heads/master\n");
         write_text(ghost / "objects" / "pack" / "x.pack", "x");
       }},
      {"a file", [](const fs::path& ghost) { write_text(ghost, "gitdir: elsewhere\n"); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path ghost = root() / ".git";
    row.make(ghost);
    std::size_t count = 1;
    EXPECT_EQ(stderr_of([&] { count = migrate(true); }),
              "tracked: removed Phase 23-era ghost .git/ at " + ghost.generic_string() + "\n");
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(platform::entry_exists(ghost));
  }
}

TEST_F(Migration, GitUnavailableLeavesFilesMovedButUncommitted) {
  ensure_worktree_of("tolvo");
  legacy("tolvo.log", "log\n");
  legacy("tolvo.md", "md\n");
  {
    const NoGitOnPath no_git;
    std::size_t count = 1;
    EXPECT_EQ(stderr_of([&] { count = migrate(true); }),
              std::string(kGitUnavailableWarning) +
                  "WARNING: migration commit failed for tolvo: git unavailable \u2014 tracked-dir not versioned "
                  "(files moved on disk but not committed)\n");
    EXPECT_EQ(count, 0u);
  }
  EXPECT_FALSE(platform::entry_exists(root() / "tolvo.log"));
  EXPECT_FALSE(platform::entry_exists(root() / "tolvo.md"));
  EXPECT_EQ(read_text(worktree() / "daemon.log"), "log\n");
  EXPECT_EQ(read_text(worktree() / "live_context.md"), "md\n");
  EXPECT_EQ(git_ok(worktree(), {"status", "--porcelain"}), "?? daemon.log\n?? info.json\n?? live_context.md");
}

TEST_F(Migration, WorktreeThatCannotBeProvidedKeepsTheFilesAgentByAgentInByteOrder) {
  bootstrap();
  const char* names[] = {"zeta.md", "alpha.md", "alpha.log", "B.md"};
  for (const char* name : names) legacy(name, "x");
  const NoGitOnPath no_git;

  std::size_t count = 1;
  std::string expected(kGitUnavailableWarning);
  for (const char* agent : {"B", "alpha", "zeta"}) {
    expected += "WARNING: cannot create worktree for " + std::string(agent) +
                ": git unavailable \u2014 tracked-dir not versioned (skipping migration for this agent)\n";
  }
  EXPECT_EQ(stderr_of([&] { count = migrate(true); }), expected);
  EXPECT_EQ(count, 0u);
  for (const char* name : names) EXPECT_EQ(read_text(root() / name), "x") << name;
}

// What the system says when a file is copied over a directory: the reason
// the migration reports for a file whose worktree name a directory holds.
std::string copy_over_directory_error() {
  const TempDir scratch;
  write_text(scratch.path() / "file", "x");
  fs::create_directories(scratch.path() / "dir");
  std::error_code error;
  fs::copy_file(scratch.path() / "file", scratch.path() / "dir", fs::copy_options::overwrite_existing, error);
  EXPECT_TRUE(error);
  return error.message();
}

TEST_F(Migration, FileWhoseWorktreeNameIsTakenStaysWhileTheOthersMove) {
  ensure_worktree_of("tolvo");
  fs::create_directories(worktree() / "daemon.log" / "inner");
  legacy("tolvo.log", "log\n");
  legacy("tolvo.md", "md\n");

  std::size_t count = 0;
  EXPECT_EQ(stderr_of([&] { count = migrate(true); }),
            "WARNING: cannot migrate " + shown("tolvo.log") + ": rename failed and copy failed (" +
                copy_over_directory_error() + ")\nmigrated 1 agents to forked layout\n");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(read_text(root() / "tolvo.log"), "log\n");
  EXPECT_TRUE(fs::is_directory(worktree() / "daemon.log" / "inner"));
  EXPECT_EQ(read_text(worktree() / "live_context.md"), "md\n");
  EXPECT_EQ(last_files(), "info.json\nlive_context.md");
}

TEST_F(Migration, RunsAgainAfterEndingWithAnErrorOrAFatalStop) {
  write_text(root(), "a file where the tracked root belongs");
  const auto listing = migrate_legacy_layout(seed_path(), true);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, TrackedError::Kind::Io);
  EXPECT_EQ(listing.error().io, std::errc::not_a_directory);
  fs::remove(root());

  {
    const ScopedEnv unusable_home("QEL_HOME", (root().parent_path() / "home-file" / "home").string());
    write_text(root().parent_path() / "home-file", "not a directory");
    EXPECT_THROW((void)migrate_legacy_layout(seed_path(), true), FatalError);
  }

  write_text(root() / ".git" / "HEAD", "ref: refs/heads/master\n");
  EXPECT_EQ(stderr_of([] { (void)migrate(true); }),
            "tracked: removed Phase 23-era ghost .git/ at " + (root() / ".git").generic_string() + "\n");
}

}  // namespace
}  // namespace qel::test
