// The scenario program as a Windows executable, and the fixtures' git probe.
#include <gtest/gtest.h>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowsScenario, SkipsAndPassesWithoutGit) {
  const TempDir empty;
  auto child = platform::Process::spawn({
      .program = platform::path_to_text(program_dir() / "sync_post_commit.exe"),
      .set_env = {{"PATH", platform::path_to_text(empty.path())}},
  });
  ASSERT_TRUE(child) << child.error().message();
  auto output = child->communicate(std::nullopt, 100ms);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exit_code, 0) << output->out;
  // The C runtime writes a line end to standard error as "\r\n".
  EXPECT_NE(output->err.find("skip sync_post_commit_updates_remote: git not on PATH\r\n"), std::string::npos)
      << output->err;
}

TEST(WindowsScenario, GitIsUnavailableWhenMissingOrFailing) {
  {
    const TempDir empty;
    const ScopedEnv path("PATH", platform::path_to_text(empty.path()));
    EXPECT_FALSE(git_available());
  }
  const StandInGit git;  // answers "--version" with exit status 2
  EXPECT_FALSE(git_available());
}

}  // namespace
}  // namespace qel::test
