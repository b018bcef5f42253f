// The Windows process layer itself, with the stand-in git.exe as the child:
// termination, stream routing, inheritance, environment, ownership, and
// whether a process is running.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "common/git/runner.hpp"
#include "common/git/watchdog.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Process;
using platform::SpawnOptions;
using platform::Stream;

Process spawn_or_fail(const SpawnOptions& options) {
  auto child = Process::spawn(options);
  EXPECT_TRUE(child) << child.error().message();
  // The check above only records a failure. Throwing ends the test before an empty result is
  // dereferenced.
  if (!child) throw std::runtime_error("spawn failed");
  return std::move(*child);
}

// A failed communicate is recorded and turned into exit code -1 with empty output, so the caller
// can go on to its own checks without dereferencing an error.
platform::Output finish(Process& child, std::optional<std::string_view> input = std::nullopt,
                        std::chrono::milliseconds grace = 50ms) {
  auto output = child.communicate(input, grace);
  EXPECT_TRUE(output) << output.error().message();
  return output ? *output : platform::Output{-1, {}, {}};
}

// The exit code of a process, read through a handle of our own.
DWORD exit_code_of(HANDLE process) {
  // If the query fails this value stays, so a failure cannot pass for the exit codes 0 and 1 that
  // the tests expect.
  DWORD code = STILL_ACTIVE;
  ::GetExitCodeProcess(process, &code);
  return code;
}

TEST(WindowsProcess, WatchdogTerminatesASleeperWithExitCodeOne) {
  const StandInGit git;
  Process child = spawn_or_fail({.program = "git", .args = {"sleep", "20000"}});
  // Taken before the watchdog exists, so a child ended by its 500 ms limit cannot measure as
  // shorter than that.
  const auto start = Clock::now();
  platform::Output output;
  bool fired = false;
  {
    Watchdog watchdog(child, 500ms);
    output = finish(child);
    watchdog.finish();
    // Read after finish and copied out, because the watchdog is gone once this block ends.
    fired = watchdog.fired();
  }
  const auto took = Clock::now() - start;
  EXPECT_TRUE(fired);
  EXPECT_EQ(output.exit_code, 1);
  EXPECT_EQ(output.out, "");
  EXPECT_GE(took, 500ms);
  // The child would sleep for 20 s, so an end within 3 s is not its own.
  EXPECT_LT(took, 3s);
}

TEST(WindowsProcess, TerminatingAnEndedOrUnknownProcessDoesNothing) {
  const StandInGit git;
  Process child = spawn_or_fail({.program = "git", .args = {"print", "done"}});
  const platform::Output output = finish(child);
  // The id is still reserved by the open process handle: the call reaches
  // the ended child and leaves its exit code alone.
  platform::terminate_process(child.id());
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.id());
  ASSERT_NE(process, nullptr);
  // A child that was really terminated would show 1 here, as the sleepers in the other tests do.
  EXPECT_EQ(exit_code_of(process), 0u);
  ::CloseHandle(process);
  EXPECT_EQ(output.out, "done");
  platform::terminate_process(0xFFFFFFF0u);  // no such process
}

TEST(WindowsProcess, ThisProcessIdAndChildrenCanBeWaitedFor) {
  EXPECT_EQ(platform::this_process_id(), ::GetCurrentProcessId());
  EXPECT_EQ(platform::children_waitable(), std::error_code());
}

TEST(WindowsProcess, DroppingARunningChildKillsIt) {
  const StandInGit git;
  HANDLE watcher = nullptr;
  {
    Process child = spawn_or_fail({.program = "git", .args = {"sleep", "20000"}});
    // This handle is opened while the child still runs, and it keeps the process object available
    // after the Process is destroyed. SYNCHRONIZE permits the wait below, and the query right
    // permits reading the exit code.
    watcher = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.id());
    ASSERT_NE(watcher, nullptr);
  }
  EXPECT_EQ(::WaitForSingleObject(watcher, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(watcher), 1u);
  ::CloseHandle(watcher);
}

TEST(WindowsProcess, MovedProcessKeepsTheChildAndAssignmentReleasesTheOldOne) {
  const StandInGit git;
  Process first = spawn_or_fail({.program = "git", .args = {"print", "first"}});
  Process moved(std::move(first));
  Process target = spawn_or_fail({.program = "git", .args = {"sleep", "20000"}});
  // Opened before the assignment, because target.id() names the other child afterwards.
  const HANDLE replaced = ::OpenProcess(SYNCHRONIZE, FALSE, target.id());
  ASSERT_NE(replaced, nullptr);
  // The assignment must end the sleeper that target held and take over the first child with its
  // pipes. The wait then sees the sleeper end well before its 20 s, and finish still reads the
  // first child's output.
  target = std::move(moved);
  EXPECT_EQ(::WaitForSingleObject(replaced, 5000), WAIT_OBJECT_0);
  ::CloseHandle(replaced);
  EXPECT_EQ(finish(target).out, "first");
}

TEST(WindowsProcess, OutputAndErrorAreDrainedTogether) {
  // Each stream gets far more than a pipe holds: read one after the other,
  // the child would block on standard error while we wait on standard output.
  const StandInGit git;
  // One mebibyte for each stream.
  constexpr std::size_t kBytes = 1 << 20;
  Process child = spawn_or_fail({.program = "git", .args = {"flood", std::to_string(kBytes)}});
  const platform::Output output = finish(child);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.out, std::string(kBytes, 'o'));
  EXPECT_EQ(output.err, std::string(kBytes, 'e'));
}

TEST(WindowsProcess, StreamsGoWhereTheOptionsSay) {
  const StandInGit git;
  const struct {
    const char* name;
    SpawnOptions options;
    std::string out;
    std::string err;
  } cases[] = {
      {"output to the null device",
       {.program = "git", .args = {"fail", "0", "to err"}, .out = Stream::Null},
       "",
       "to err"},
      {"error to the null device",
       {.program = "git", .args = {"fail", "0", "to err"}, .err = Stream::Null},
       "",
       ""},
      {"error to this process's own", {.program = "git", .args = {"print", "out"}, .err = Stream::Inherit}, "out", ""},
      {"input from a pipe", {.program = "git", .args = {"stdin"}, .in = Stream::Pipe}, "pipe:fed", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Process child = spawn_or_fail(row.options);
    // Every row passes input, but only the last asks for an input pipe. In the others the text has
    // nowhere to go and must not disturb the run.
    const platform::Output output = finish(child, "fed");
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, row.out);
    EXPECT_EQ(output.err, row.err);
  }
}

TEST(WindowsProcess, ChildEnvironmentDropsAndSetsVariablesWithoutCase) {
  const StandInGit git;
  const ScopedEnv dropped("QEL_DROPPED", "present");
  const ScopedEnv replaced("QEL_REPLACED", "old");
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {{"QEL_DROPPED", "<unset>"}, {"QEL_REPLACED", "n\xC3\xA9w"}, {"QEL_ADDED", "added value"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The options spell two names in lower case where this process has them in upper case. An
    // exact match would leave QEL_DROPPED in place and keep the old QEL_REPLACED beside the new
    // one.
    Process child = spawn_or_fail({.program = "git",
                                   .args = {"env", row.name},
                                   .unset_env = {"qel_dropped"},
                                   .set_env = {{"qel_replaced", "n\xC3\xA9w"}, {"QEL_ADDED", "added value"}}});
    EXPECT_EQ(finish(child).out, row.expected);
  }
  // The process's own environment is left as it was.
  EXPECT_EQ(platform::get_env("QEL_DROPPED").value_or("<unset>"), "present");
  EXPECT_EQ(platform::get_env("QEL_REPLACED").value_or("<unset>"), "old");
}

TEST(WindowsProcess, ProgramIsFoundByPathOrByName) {
  const std::string direct = platform::path_to_text(stand_in_dir() / "git.exe");
  // A PATH entry may be wrapped in quotes, which must come off before the file name is joined to
  // it. In its row an entry without a git comes first and has to be passed over.
  const std::string quoted_entry = "\"" + platform::path_to_text(stand_in_dir()) + "\"";
  const struct {
    const char* name;
    std::string path;
    std::string program;
  } cases[] = {
      {"a full path", "", direct},
      {"a name with its extension", platform::path_to_text(stand_in_dir()), "git.exe"},
      {"a quoted PATH entry", "C:\\nowhere;" + quoted_entry, "git"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // PATH is empty in the full-path row, so only the path itself can lead to the program there.
    const ScopedEnv path("PATH", row.path);
    Process child = spawn_or_fail({.program = row.program, .args = {"print", "found"}});
    EXPECT_EQ(finish(child).out, "found");
  }
  // PATH does lead to a git.exe here, so the error below shows that a program given with a
  // directory is not searched for by its name.
  const ScopedEnv path("PATH", platform::path_to_text(stand_in_dir()));
  auto missing = Process::spawn({.program = "C:\\nowhere\\git.exe"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
}

TEST(WindowsProcess, PipeEndsAreInheritedOnlyByTheirOwnChild) {
  // Children started meanwhile on another thread live for twenty seconds. A
  // pipe end of a short run leaked into one of them would keep that run's
  // output open until then: its communicate, with a long grace, would wait.
  const StandInGit git;
  std::vector<Process> sleepers;
  // Declared after the vector it fills, so it is destroyed and joined first, even if spawn_or_fail
  // throws in the loop below.
  std::jthread starter([&sleepers] {
    for (int i = 0; i < 8; ++i) {
      auto child = Process::spawn({.program = "git", .args = {"sleep", "20000"}, .in = Stream::Pipe});
      // An exception leaving this thread would end the whole test program, so a failed start is
      // skipped here and shows up in the count at the end.
      if (child) sleepers.push_back(std::move(*child));
    }
  });
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const auto start = Clock::now();
    Process child = spawn_or_fail({.program = "git", .args = {"stdin"}, .in = Stream::Pipe});
    const platform::Output output = finish(child, "run", 60s);
    EXPECT_EQ(output.out, "pipe:run");
    // A normal run ends quickly, while a leaked pipe end would hold it until a sleeper exits at
    // about 20 s. The limit lies between the two, and the 60 s grace is long enough not to hide
    // such a wait.
    EXPECT_LT(Clock::now() - start, 10s);
  }
  // The vector has no lock, so it is read only after the thread has ended. Destroying it at the
  // end of the test also ends the sleepers.
  starter.join();
  EXPECT_EQ(sleepers.size(), 8u);
}

}  // namespace
}  // namespace qel::test
