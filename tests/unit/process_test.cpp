/*
 * Runs real programs, most of them small sh scripts, and checks exit codes, captured output,
 * environment, time limits and which processes are left. Simple cases go through shell(), which
 * builds the options, and run(), which spawns the child and collects its output. Tests that need
 * the child's id, a clock or the error itself call Process::spawn and communicate directly. Where
 * a signal must not arrive too early, the script first creates a file, and the test waits for it
 * before it calls terminate_process.
 */
#include "common/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/platform/env.hpp"
#include "common/platform/text.hpp"
#include "support.hpp"

namespace qel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ScopedEnv;
using test::TempDir;

// Well above the 100ms grace the tests pass, well below the 10 and 30 second sleeps in the
// scripts: a call that waits for such a sleep to end exceeds it.
constexpr auto kPromptly = 2s;

SpawnOptions shell(const std::string& script) { return {.program = "sh", .args = {"-c", script}}; }

// Runs `options` to its end and returns what it produced.
Output run(const SpawnOptions& options, std::optional<std::string_view> input = std::nullopt) {
  // EXPECT with an early return, because gtest's ASSERT macros work only in functions that return
  // void. A failed spawn is recorded and the caller compares against an empty Output.
  auto child = Process::spawn(options);
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return {};
  auto output = child->communicate(input, 100ms);
  EXPECT_TRUE(output) << output.error().message();
  return output.value_or(Output{});
}

TEST(Process, ProgramThatCannotStartGivesTheSystemError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "a-directory");
  // With only the temporary directory on PATH, no system program can stand in for either name. The
  // directory entry is found but cannot be executed, which gives permission_denied and not "no
  // such file".
  const ScopedEnv path("PATH", path_to_text(dir.path()));
  struct Case {
    const char* program;
    std::errc error;
  };
  const Case kCases[] = {
      {"no-such-program", std::errc::no_such_file_or_directory},
      {"a-directory", std::errc::permission_denied},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.program);
    // The failure must come from spawn itself, not later as an exit code of a child that never ran
    // the program.
    auto child = Process::spawn({.program = row.program});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), row.error);
  }
}

TEST(Process, ReportsTheExitStatusAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
  };
  // A death by signal is reported as the shell does it, 128 plus the signal number: SIGTERM is 15
  // and gives 143, SIGKILL is 9 and gives 137.
  const Case kCases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.script);
    EXPECT_EQ(run(shell(row.script)).exit_code, row.exit_code);
  }
}

TEST(Process, StreamsGoWhereTheyAreRouted) {
  // cat ends at once because a child's input is /dev/null unless a pipe is asked for, which the
  // readlink below confirms.
  SpawnOptions options = shell("echo out; echo err >&2; cat");
  options.out = Stream::Null;
  Output output = run(options);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "err\n");

  options = shell("readlink /proc/self/fd/0; echo err >&2");
  options.err = Stream::Null;
  output = run(options);
  EXPECT_EQ(output.out, "/dev/null\n");
  EXPECT_EQ(output.err, "");
}

TEST(Process, EnvironmentChangesReachOnlyTheChild) {
  const ScopedEnv changed("QEL_TEST_CHANGED", "old");
  const ScopedEnv removed("QEL_TEST_REMOVED", "present");
  // This name begins with the removed one, so removal that compared only a prefix would take it
  // away too.
  const ScopedEnv longer("QEL_TEST_REMOVED_NOT", "kept");
  // The form ${NAME-none} prints "none" only for an unset variable; one that was merely emptied
  // would print nothing.
  SpawnOptions options =
      shell("echo \"${QEL_TEST_CHANGED-none} ${QEL_TEST_REMOVED-none} ${QEL_TEST_REMOVED_NOT-none}\"");
  options.set_env = {{"QEL_TEST_CHANGED", "new"}};
  options.unset_env = {"QEL_TEST_REMOVED"};
  EXPECT_EQ(run(options).out, "new none kept\n");
  EXPECT_EQ(get_env("QEL_TEST_CHANGED"), "old");
  EXPECT_EQ(get_env("QEL_TEST_REMOVED"), "present");
}

TEST(Process, InputIsWrittenWhileOutputDrains) {
  // More than any pipe holds in both directions: writing all input before
  // reading would leave cat and this process waiting on each other.
  std::string input;
  // Since 7 is odd, i * 7 runs through all 256 byte values, zero and newline included, so handling
  // the data as text would show.
  for (int i = 0; i < 8 * 1024 * 1024; ++i) input += static_cast<char>(i * 7);
  SpawnOptions options{.program = "cat", .in = Stream::Pipe};
  const Output output = run(options, input);
  EXPECT_EQ(output.exit_code, 0);
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of bytes.
  EXPECT_TRUE(output.out == input) << "got " << output.out.size() << " of " << input.size() << " bytes";
}

TEST(Process, WorksWhenThisProcessHasNoStandardStreams) {
  // The pipes then land on descriptors 0 to 2 themselves.
  int saved[3];
  // The copies start at descriptor 10, clear of 0 to 2, and are closed on exec so that the child
  // does not inherit them.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  std::expected<Output, std::error_code> output = std::unexpected(std::error_code{});
  auto child = Process::spawn({.program = "sh", .args = {"-c", "cat; echo err >&2"}, .in = Stream::Pipe});
  if (child) output = child->communicate("through", 100ms);
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  // Assertions wait until the streams are restored, since a failure message needs somewhere to go
  // and an early return would leave the test program without them.
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "through");
  EXPECT_EQ(output->err, "err\n");
}

TEST(Process, GraceBoundsTheWaitForOutputAfterTheExit) {
  // The background sleep inherits the output pipe and keeps it open after sh has exited, so
  // waiting for end of file would take 10 seconds.
  auto child = Process::spawn(shell("sleep 10 & echo out"));
  ASSERT_TRUE(child) << child.error().message();
  const auto start = Clock::now();
  auto output = child->communicate(std::nullopt, 100ms);
  EXPECT_LT(Clock::now() - start, kPromptly);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, "out\n");
  EXPECT_EQ(output->exit_code, 0);
}

TEST(TerminateProcess, AsksWithSigtermThenKills) {
  TempDir dir;
  const std::string ready = path_to_text(dir.path() / "ready");
  struct Case {
    const char* name;
    std::string script;
    int exit_code;
  };
  // An ignored signal stays ignored across exec, so in the second case sleep itself disregards
  // SIGTERM and only SIGKILL ends it. exec also makes sleep the child whose status is reported.
  const Case kCases[] = {
      {"ends on request", "touch '" + ready + "'; exec sleep 30", 128 + SIGTERM},
      {"ignores the request", "trap '' TERM; touch '" + ready + "'; exec sleep 30", 128 + SIGKILL},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Both cases share the file. Left over from the first, it would end the second wait before the
    // trap is set.
    std::filesystem::remove(ready);
    auto child = Process::spawn(shell(row.script));
    ASSERT_TRUE(child) << child.error().message();
    for (const auto give_up = Clock::now() + 10s; !std::filesystem::exists(ready) && Clock::now() < give_up;) {
      std::this_thread::sleep_for(1ms);
    }
    const auto start = Clock::now();
    terminate_process(child->id());
    auto output = child->communicate(std::nullopt, 100ms);
    EXPECT_LT(Clock::now() - start, kPromptly);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->exit_code, row.exit_code);
  }
}

// Whether process `id` is alive: it exists and is not a zombie.
bool is_alive(pid_t id) {
  const std::string stat = test::read_text("/proc/" + std::to_string(id) + "/stat");
  // The program name stands in parentheses and may itself contain ") ", so the last one counts. In
  // "812 (sleep) S 1" it is at index 10, and the state letter at 12.
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

TEST(TerminateProcess, EndsTheWholeGroupOfADetachedChildOnly) {
  struct Case {
    const char* name;
    const char* helper;  // started in the background by the child
    bool detached;
    bool helper_ends;
  };
  const Case kCases[] = {
      {"detached, helper ends on request", "sleep 30", true, true},
      {"detached, helper ignores the request", "(trap '' TERM; exec sleep 30)", true, true},
      {"not detached: the child alone", "sleep 30", false, false},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "helper";
    // The id is written to a second file and then renamed, so the awaited file is complete as soon
    // as it exists and stoi does not meet an empty one. The final wait keeps the shell running
    // until it is signalled.
    SpawnOptions options = shell(std::string(row.helper) + " & echo $! > '" + path_to_text(pid_file) + ".new'; mv '" +
                                 path_to_text(pid_file) + ".new' '" + path_to_text(pid_file) + "'; wait");
    options.detach_terminal = row.detached;
    auto child = Process::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    for (const auto give_up = Clock::now() + 10s; !std::filesystem::exists(pid_file) && Clock::now() < give_up;) {
      std::this_thread::sleep_for(1ms);
    }
    const pid_t helper = std::stoi(test::read_text(pid_file));
    ASSERT_TRUE(is_alive(helper));

    terminate_process(child->id());
    // In the last case the helper lives on and still holds the output pipe; the grace is what lets
    // this call return.
    auto output = child->communicate(std::nullopt, 100ms);
    ASSERT_TRUE(output) << output.error().message();
    // A signal is delivered when the helper next runs, which on a busy
    // machine may take a moment.
    for (const auto give_up = Clock::now() + kPromptly;
         row.helper_ends && is_alive(helper) && Clock::now() < give_up;) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(is_alive(helper), !row.helper_ends);
    // The helper spared on purpose would otherwise outlive the test by up to 30 seconds.
    if (is_alive(helper)) ::kill(helper, SIGKILL);
  }
}

TEST(Process, DestroyingARunningProcessKillsAndReapsIt) {
  ProcessId id = 0;
  {
    auto child = Process::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child) << child.error().message();
    id = child->id();
    EXPECT_EQ(::kill(id, 0), 0);
  }
  // waitpid would return 0 for a child still running and its id for one not yet reaped. Failure
  // with ECHILD shows that it was both ended and collected.
  EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qel::platform
