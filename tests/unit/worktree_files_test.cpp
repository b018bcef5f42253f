#include "common/git/worktree_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/git/gitdir_file.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using Fault = WorktreeLinkError::Fault;

TEST(GitdirOf, ReadsTheFileAsGitDoes) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> dir;
  } rows[] = {
      {"git's own form", "gitdir: /home/seed/worktrees/tolvo\n", "/home/seed/worktrees/tolvo"},
      {"carriage return", "gitdir: ../seed/worktrees/a\r\n", "../seed/worktrees/a"},
      {"no line feed at the end", "gitdir: x", "x"},
      {"a second space belongs to the path", "gitdir:  /home/u/work/.git\n", " /home/u/work/.git"},
      {"trailing spaces belong to the path", "gitdir: a  \n", "a  "},
      {"a second line belongs to the path", "gitdir: a\ngitdir: b\n", "a\ngitdir: b"},
      {"no space after the colon", "gitdir:x\n", std::nullopt},
      {"not at the start", "# note\ngitdir: a\n", std::nullopt},
      {"other case", "GITDIR: a\n", std::nullopt},
      {"empty value", "gitdir: \n", std::nullopt},
      {"a NUL, where git would cut the path", std::string("gitdir: a\0/../b\n", 16), std::nullopt},
      {"empty text", "", std::nullopt},
      {"not UTF-8", "gitdir: \xff\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gitdir_of(row.text), row.dir);
  }
}

// Agent tolvo's worktree, agent bravo's, and another repository of the user.
struct Worktrees : SyncedAgent {
  Worktrees() {
    EXPECT_TRUE(ensure_agent_worktree("bravo"));
    make_repository(work, {"the user's own"});
  }
  [[nodiscard]] fs::path seed() const { return home.path() / "psyches" / "tracked" / "seed"; }
  fs::path work = home.path() / "work";
};

TEST(LinkedWorktree, OnlyAWorktreeLinkedBothWaysWithTheSeedPasses) {
  const Worktrees home;
  const fs::path records = home.seed() / "worktrees";
  const std::string work_git = platform::path_to_text(home.work / ".git");
  const std::string original = read_text(home.worktree / ".git");
  fs::create_directory_symlink(home.work / ".git", records / "planted");
  const struct {
    const char* name;
    std::function<void(const fs::path& dot_git)> shape;
    std::optional<WorktreeLinkError> error;
  } rows[] = {
      {"as git made it", [](const fs::path&) {}, std::nullopt},
      {"another repository", [&](const fs::path& g) { write_text(g, "gitdir: " + work_git + "\n"); },
       WorktreeLinkError{Fault::OutsideRepository, home.work / ".git"}},
      {"climbing out", [](const fs::path& g) { write_text(g, "gitdir: ../../../../work/.git\n"); },
       WorktreeLinkError{Fault::OutsideRepository, home.worktree / "../../../../work/.git"}},
      {"out through worktrees/..",
       [&](const fs::path& g) {
         write_text(g, "gitdir: " + platform::path_to_text(records) + "/../../../../work/.git");
       },
       WorktreeLinkError{Fault::OutsideRepository, records / "../../../../work/.git"}},
      {"out through a link in worktrees/",
       [&](const fs::path& g) { write_text(g, "gitdir: " + platform::path_to_text(records / "planted")); },
       WorktreeLinkError{Fault::OutsideRepository, records / "planted"}},
      {"the seed itself", [&](const fs::path& g) { write_text(g, "gitdir: " + platform::path_to_text(home.seed())); },
       WorktreeLinkError{Fault::OutsideRepository, home.seed()}},
      {"another agent's record",
       [&](const fs::path& g) { write_text(g, "gitdir: " + platform::path_to_text(records / "bravo") + "\n"); },
       WorktreeLinkError{Fault::NotLinkedBack, records / "bravo"}},
      {"a record that is gone",
       [&](const fs::path& g) { write_text(g, "gitdir: " + platform::path_to_text(records / "ghost") + "\n"); },
       WorktreeLinkError{Fault::AdminMissing, records / "ghost"}},
      {"two spaces: a path inside the worktree",
       [&](const fs::path& g) { write_text(g, "gitdir:  " + platform::path_to_text(records / "tolvo") + "\n"); },
       WorktreeLinkError{Fault::OutsideRepository, home.worktree / (" " + platform::path_to_text(records / "tolvo"))}},
      {"no gitdir line", [](const fs::path& g) { write_text(g, "# nothing\n"); }, WorktreeLinkError{Fault::NoGitdir}},
      {"a link to the right file",
       [&](const fs::path& g) {
         write_text(home.work / "dot-git", original);
         fs::remove(g);
         fs::create_symlink(home.work / "dot-git", g);
       },
       WorktreeLinkError{Fault::NoGitFile}},
      {"a link to another repository",
       [&](const fs::path& g) {
         fs::remove(g);
         fs::create_directory_symlink(home.work / ".git", g);
       },
       WorktreeLinkError{Fault::NoGitFile}},
      {"a repository of its own",
       [](const fs::path& g) {
         fs::remove(g);
         git_ok(g.parent_path(), {"init", "-q"});
       },
       WorktreeLinkError{Fault::NoGitFile}},
      {"none", [](const fs::path& g) { fs::remove(g); }, WorktreeLinkError{Fault::NoGitFile}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dot_git = home.worktree / ".git";
    fs::remove_all(dot_git);
    write_text(dot_git, original);
    row.shape(dot_git);
    const auto linked = linked_worktree(home.worktree, home.seed());
    if (row.error) {
      EXPECT_EQ(linked, std::unexpected(*row.error));
    } else {
      ASSERT_TRUE(linked);
      EXPECT_EQ(linked->path, home.worktree);
      EXPECT_EQ(linked->admin, records / "tolvo");
    }
  }
}

TEST(LinkedWorktree, TakesTheRecordGitNumberedForASecondWorktreeOfTheSameName) {
  const SyncedAgent home;
  const auto project = ensure_worktree(TrackedKind::Project, "tolvo");
  ASSERT_TRUE(project) << debug_string(project.error());
  const fs::path records = home.home.path() / "psyches" / "tracked" / "seed" / "worktrees";
  EXPECT_EQ(linked(home.worktree).admin, records / "tolvo");
  EXPECT_EQ(linked(*project).admin, records / "tolvo1");
}

}  // namespace
}  // namespace qel::test
