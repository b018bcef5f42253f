// run_git on Windows, against the stand-in git.exe: how arguments, output,
// errors, input and time limits cross the process boundary.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/git/runner.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the stand-in's "args" command prints for `args`, as run_git returns it.
std::string printed(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "<" + arg + ">\n";
  return std::string(platform::trim(text));
}

std::vector<std::string> with_command(std::string command, const std::vector<std::string>& args) {
  std::vector<std::string> full{std::move(command)};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "with space",
    "tab\there",
    "\"quoted\"",
    "say \"hi\" now",
    "trailing\\",
    "two trailing\\\\",
    "C:\\Program Files\\",
    "\\\\server\\share",
    "back\\\"slash quote",
    "a\\\\\"b",
    "line\nfeed",
    "\n",
    "",
    " ",
    "\xC3\xBCnic\xC3\xB6" "de \xE2\x9C\x93 \xF0\x9F\x98\x80",
    "--message=two words",
    "%PATH%",
    "^&|<>",
};

TEST(WindowsRunGit, EachArgumentArrivesExactly) {
  const StandInGit git;
  for (const auto& arg : kAwkwardArguments) {
    SCOPED_TRACE(testing::PrintToString(arg));
    auto result = run_git({"args", arg}, std::nullopt, 10s);
    ASSERT_TRUE(result) << debug_string(result.error());
    EXPECT_EQ(*result, printed({arg}));
  }
}

TEST(WindowsRunGit, TheWholeArgumentVectorArrivesInOrder) {
  const StandInGit git;
  auto result = run_git(with_command("args", kAwkwardArguments), std::nullopt, 10s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(*result, printed(kAwkwardArguments));

  // An empty argument at the very end is not lost either.
  result = run_git({"args", "x", ""}, std::nullopt, 10s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(*result, "<x>\n<>");
}

TEST(WindowsRunGit, StandardOutputIsDecodedAndTrimmed) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"line feed", {"print", "abc\n"}, "abc"},
      {"nothing", {"print", ""}, ""},
      {"white space around, inner line breaks kept", {"print", " \t\r\nabc\r\ndef \xE3\x80\x80\r\n"}, "abc\r\ndef"},
      {"invalid UTF-8", {"invalid-utf8"}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c\xEF\xBF\xBD"},
      {"no carriage return added", {"print", "one\ntwo"}, "one\ntwo"},
  };
  const StandInGit git;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = run_git(row.args, std::nullopt, 10s);
    ASSERT_TRUE(result) << debug_string(result.error());
    EXPECT_EQ(*result, row.expected);
  }
}

TEST(WindowsRunGit, NonZeroExitKeepsStandardErrorByteForByte) {
  const struct {
    const char* code;
    std::string err;
  } cases[] = {
      {"1", "fatal: not a git repository\n"},
      {"128", "error: bad\r\nthing  \n\n"},
      {"255", "  \xC3\xA9" "chec \xE2\x9C\x97\n"},
      {"2", ""},
  };
  const StandInGit git;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.code);
    auto result = run_git({"fail", row.code, row.err}, std::nullopt, 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError::non_zero(row.err)) << debug_string(result.error());
  }
}

TEST(WindowsRunGit, StandardErrorOfASuccessIsDropped) {
  const StandInGit git;
  auto result = run_git({"fail", "0", "warning: ignored\n"}, std::nullopt, 10s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(*result, "");
}

TEST(WindowsRunGit, InputReachesStandardInputAndAbsentInputIsTheNullDevice) {
  const std::string big(3 * 65536 + 17, 'x');  // more than one pipe buffer
  const struct {
    const char* name;
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {"bytes", std::string("first\nsecond\r\n\x01\xC3\xA9"), "pipe:first\nsecond\r\n\x01\xC3\xA9"},
      {"empty input: a pipe at its end", std::string(), "pipe:"},
      {"absent input: the null device", std::nullopt, "char:"},
      {"more than a pipe holds", big, "pipe:" + big},
  };
  const StandInGit git;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto input = row.input ? std::optional<std::string_view>(*row.input) : std::nullopt;
    auto result = run_git({"stdin"}, input, 10s);
    ASSERT_TRUE(result) << debug_string(result.error());
    EXPECT_EQ(*result, row.expected);
  }
}

TEST(WindowsRunGit, MissingGitIsSpawnFailed) {
  const TempDir empty;
  // A directory named git.exe is no program either.
  fs::create_directory(empty.path() / "git.exe");
  const ScopedEnv path("PATH", platform::path_to_text(empty.path()));
  const auto start = Clock::now();
  auto result = run_git({"--version"}, std::nullopt, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GitError::spawn_failed()) << debug_string(result.error());
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(WindowsRunGit, SleeperPastTheLimitIsTerminatedAsTimeout) {
  const StandInGit git;
  const auto start = Clock::now();
  auto result = run_git({"sleep", "20000"}, std::nullopt, 500ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GitError::timeout()) << debug_string(result.error());
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
}

TEST(WindowsRunGit, ProcessLeftHoldingThePipesDoesNotHoldTheCaller) {
  // git's child keeps the output pipes for ten seconds; the run ends one
  // grace period after git itself.
  const StandInGit git;
  const auto start = Clock::now();
  auto result = run_git({"linger", "10000"}, std::nullopt, 30s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(*result, "");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(WindowsRunGit, RepositoryVariablesAreRemovedFromTheChild) {
  const StandInGit git;
  const ScopedEnv git_dir("git_dir", "C:\\elsewhere\\.git");  // names are not case-sensitive
  const ScopedEnv kept("QEL_KEPT", "kept");
  auto removed = run_git({"env", "GIT_DIR"}, std::nullopt, 10s);
  ASSERT_TRUE(removed) << debug_string(removed.error());
  EXPECT_EQ(*removed, "<unset>");
  auto passed = run_git({"env", "QEL_KEPT"}, std::nullopt, 10s);
  ASSERT_TRUE(passed) << debug_string(passed.error());
  EXPECT_EQ(*passed, "kept");
  auto prompt = run_git({"env", "GIT_TERMINAL_PROMPT"}, std::nullopt, 10s, GitOptions{.never_prompt = true});
  ASSERT_TRUE(prompt) << debug_string(prompt.error());
  EXPECT_EQ(*prompt, "0");
}

TEST(WindowsRunGit, ConcurrentRunsGetTheirOwnOutputAndLeakNoHandles) {
  const StandInGit git;
  // The kernel handles open in this process, found by probing every handle
  // value in the range in use (GetProcessHandleCount is not there on Wine).
  const auto handles = [] {
    int count = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
      DWORD flags = 0;
      if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
  };
  constexpr int kThreads = 4;
  std::vector<std::string> failures[kThreads];
  const auto concurrent_runs = [&failures](int runs) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, runs, &failures] {
        for (int i = 0; i < runs; ++i) {
          const std::string tag = std::to_string(t) + " " + std::to_string(i);
          auto result = run_git({"args", tag, "x y"}, std::nullopt, 20s);
          if (!result) {
            failures[t].push_back(tag + ": " + debug_string(result.error()));
          } else if (*result != "<" + tag + ">\n<x y>") {
            failures[t].push_back(tag + ": " + *result);
          }
        }
      });
    }
  };
  concurrent_runs(1);
  const int before = handles();
  ASSERT_GT(before, 0);
  concurrent_runs(6);
  for (const auto& list : failures) EXPECT_EQ(list, std::vector<std::string>{});
  // Every run opens some ten handles (pipes, events, the process), so a
  // leak on any path of a run shows as 24 or more. The thread runtime keeps
  // an event or two of its own now and then, even for threads that only
  // sleep: that much is allowed.
  EXPECT_LE(handles(), before + 4);
}

}  // namespace
}  // namespace qel::test
