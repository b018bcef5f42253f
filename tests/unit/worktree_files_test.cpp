#include "common/git/worktree_files.hpp"

#include <gtest/gtest.h>

#include "common/git/gitdir_lines.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using Dirs = std::vector<std::string>;

TEST(GitdirLines, ReadsEachGitdirLineTrimmedAndInOrder) {
  const struct {
    const char* name;
    std::string text;
    Dirs dirs;
  } rows[] = {
      {"git's own form", "gitdir: /home/seed/worktrees/tolvo\n", {"/home/seed/worktrees/tolvo"}},
      {"carriage return and spaces", "  gitdir:   ../seed/worktrees/a  \r\n", {"../seed/worktrees/a"}},
      {"no line feed at the end", "gitdir:x", {"x"}},
      {"several lines, others skipped", "# note\ngitdir: a\nGITDIR: b\ngitdir: c\n", {"a", "c"}},
      {"empty value", "gitdir:   \n", {}},
      {"empty text", "", {}},
      {"not UTF-8", "gitdir: \xff\n", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gitdir_lines(row.text), row.dirs);
  }
}

TEST(WorktreeGitDirs, FollowsTheGitFileOrTakesTheGitDirectory) {
  const TempDir dir;
  const fs::path linked = dir.path() / "linked";
  write_text(linked / ".git", "gitdir: ../admin\n");
  EXPECT_EQ(worktree_git_dirs(linked), std::vector<fs::path>{linked / "../admin"});

  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain / ".git");
  EXPECT_EQ(worktree_git_dirs(plain), std::vector<fs::path>{plain / ".git"});

  EXPECT_EQ(worktree_git_dirs(dir.path() / "none"), std::vector<fs::path>{});
}

}  // namespace
}  // namespace qel::test
