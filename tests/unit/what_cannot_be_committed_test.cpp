// A listed path that cannot be committed as the files it holds is refused
// with a typed error that names it, and nothing is committed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

TEST(WhatCannotBeCommitted, ANestedRepositoryIsRefusedNamingItsPath) {
  const TempHome home;
  const auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree);
  write_text(*worktree / "notes" / "today.md", "today\n");
  git_ok(*worktree, {"init", "-q", "notes/tools"});
  write_text(*worktree / "notes" / "tools" / "tool.md", "tool\n");
  const std::string before = git_ok(*worktree, {"rev-parse", "HEAD"});

  const auto committed = commit_agent_payload("tolvo", {"notes"}, "notes");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind, TrackedError::Kind::NotCommittable);
  EXPECT_EQ(to_string(committed.error()),
            "cannot commit: notes holds a git repository of its own (" + platform::path_to_text(*worktree) +
                "/notes/tools/.git), which git would commit as a link to it, without its files; nothing was committed");
  EXPECT_EQ(git_ok(*worktree, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(git_ok(*worktree, {"diff", "--cached", "--name-only"}), "");
}

TEST(WhatCannotBeCommitted, AFileGitCannotAddInTimeIsNamedWithItsSizeAndTheLimit) {
  const TempHome home;
  const auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree);
  write_text(*worktree / "big.bin", std::string(4096, 'x'));
  // A git whose add takes longer than the limit, as with a file of
  // hundreds of MB on a busy machine.
  StandIns stand_ins;
  stand_ins.add_git(R"(case "$*" in *" add -- big.bin"*) sleep 5;; esac)");
  const auto committed = commit_agent_files("tolvo", {"big.bin"}, "big", 500ms);
  ASSERT_FALSE(committed);
  EXPECT_EQ(debug_string(committed.error()),
            "NotCommittable(\"big.bin (4096 bytes) could not be added within the limit of 500 ms; a retry takes as "
            "long\")");
}

}  // namespace
}  // namespace qel::test
