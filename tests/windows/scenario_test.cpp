// The scenario program as a Windows executable, the fixtures' git probe, and
// the remote URL the scenario stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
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

TEST(WindowsScenario, RemoteUrlIsTheRemotePathWithForwardSlashes) {
  // The conversion the scenario makes of its bare remote's path.
  const TempDir home;
  const fs::path remote = home.path() / "fake-remote.git";
  fs::create_directory(remote);
  std::string url = platform::path_to_text(remote);
  std::replace(url.begin(), url.end(), '\\', '/');

  ASSERT_GT(url.size(), 3u);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(url[0]))) << url;
  EXPECT_EQ(url.substr(1, 2), ":/") << url;
  EXPECT_EQ(url.find('\\'), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("/fake-remote.git")) << url;
  // Still the same directory for Windows, and the form messages show.
  EXPECT_TRUE(fs::equivalent(platform::path_from_text(url), remote)) << url;
  EXPECT_EQ(display_path(remote), url);
}

}  // namespace
}  // namespace qel::test
