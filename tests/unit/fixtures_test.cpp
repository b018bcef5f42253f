#include "common/sync_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/platform/env.hpp"
#include "common/platform/text.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using platform::path_to_text;

// The message of the ScenarioFailure `call` throws, or "<no failure>".
std::string failure_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const ScenarioFailure& failure) {
    return failure.what();
  }
  return "<no failure>";
}

// Writes an executable stand-in git into `dir`.
void put_stand_in_git(const fs::path& dir, const std::string& body) { write_script(dir / "git", body); }

std::string qel_home_now() {
  auto value = platform::get_env("QEL_HOME");
  return value ? *value : platform::to_string(value.error());
}

TEST(OverrideHome, PointsQelHomeAtThePathAndRestoresItOnRelease) {
  TempDir home;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const Case kCases[] = {
      {"previous text", "/previous/home", "/previous/home"},
      {"unset", std::nullopt, "environment variable not found"},
      {"not unicode", "/previous/\xFF", "environment variable not found"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv before("QEL_HOME", row.before);
    {
      const HomeOverride guard = override_home(home.path());
      EXPECT_EQ(qel_home_now(), path_to_text(home.path()));
    }
    EXPECT_EQ(qel_home_now(), row.after);
  }
}

TEST(OverrideHome, RefusesAPathThatIsNotUnicode) {
  const ScopedEnv before("QEL_HOME", "/previous/home");
  EXPECT_EQ(failure_message([] { (void)override_home("/tmp/\xFF"); }),
            "override_home: path is not valid Unicode: /tmp/\xEF\xBF\xBD");
  EXPECT_EQ(qel_home_now(), "/previous/home");
}

TEST(GitAvailable, IsTrueOnlyForAGitVersionThatSucceeds) {
  EXPECT_TRUE(git_available());
  struct Case {
    const char* name;
    std::optional<std::string> stand_in;
    bool available;
  };
  const Case kCases[] = {
      {"no git on PATH", std::nullopt, false},
      {"version fails", "echo 'broken' >&2; exit 1", false},
      {"version succeeds", "echo 'git version 0.0'", true},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.stand_in) put_stand_in_git(dir.path(), *row.stand_in);
    const ScopedEnv path("PATH", path_to_text(dir.path()));
    EXPECT_EQ(git_available(), row.available);
  }
}

TEST(GitIn, RunsInTheDirectoryWithStandardInputAtItsEnd) {
  StandIns stand_ins;
  stand_ins.add("git", "printf '%s|' \"$@\"; readlink /proc/self/fd/0; echo err >&2; exit 5");
  TempDir dir;
  const std::string at = path_to_text(dir.path());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {"no arguments", {}, "-C|" + at + "|/dev/null\n"},
      {"arguments in order", {"log", "a b", ""}, "-C|" + at + "|log|a b||/dev/null\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const GitRun run = git_in(dir.path(), row.args);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "err\n");
  }
}

TEST(GitIn, FailsOnlyWhenGitCannotStart) {
  TempDir dir;
  const ScopedEnv path("PATH", path_to_text(dir.path()));
  EXPECT_EQ(failure_message([&] { (void)git_in(dir.path(), {"status"}); }),
            "git spawn failed: No such file or directory");
  EXPECT_EQ(failure_message([&] { (void)git_in(dir.path() / "\xFF", {}); }),
            "git_in: path is not valid Unicode: " + path_to_text(dir.path()) + "/\xEF\xBF\xBD");
}

TEST(InitBareRemote, CreatesABareRepositoryOnMain) {
  TempDir dir;
  const fs::path remote = dir.path() / "nested" / "remote.git";
  init_bare_remote(remote);
  EXPECT_EQ(git_ok(remote, {"rev-parse", "--is-bare-repository"}), "true");
  EXPECT_EQ(git_ok(remote, {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

TEST(InitBareRemote, FallsBackWhenGitRefusesTheBranchFlag) {
  TempDir dir;
  const fs::path log = dir.path() / "calls.log";
  StandIns stand_ins;
  stand_ins.add_git("echo \"$*\" >> '" + path_to_text(log) + "'\n" +
                    "case \"$*\" in *--initial-branch*) echo 'error: unknown option' >&2; exit 129 ;; esac");
  const fs::path remote = dir.path() / "remote.git";
  init_bare_remote(remote);
  const std::string target = path_to_text(remote);
  EXPECT_EQ(read_text(log), "init --bare --initial-branch=main " + target + "\ninit --bare " + target + "\n");
  EXPECT_EQ(git_ok(remote, {"rev-parse", "--is-bare-repository"}), "true");
}

TEST(InitBareRemote, ReportsEachFailure) {
  TempDir dir;
  write_text(dir.path() / "file", "");
  struct Case {
    const char* name;
    std::optional<std::string> stand_in;
    fs::path remote;
    std::string message;
  };
  const Case kCases[] = {
      {"both inits fail", "echo \"fatal: $#\" >&2; exit 1", dir.path() / "remote.git",
       "git init --bare failed: fatal: 3\n"},
      {"no git on PATH", std::nullopt, dir.path() / "remote.git",
       "git init --bare spawn failed: No such file or directory"},
      {"directory cannot be created", "exit 0", dir.path() / "file" / "remote.git",
       "creating " + path_to_text(dir.path() / "file" / "remote.git") + " failed: Not a directory"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir bin;
    if (row.stand_in) put_stand_in_git(bin.path(), *row.stand_in);
    const ScopedEnv path("PATH", path_to_text(bin.path()));
    EXPECT_EQ(failure_message([&] { init_bare_remote(row.remote); }), row.message);
  }
}

}  // namespace
}  // namespace qel::test
