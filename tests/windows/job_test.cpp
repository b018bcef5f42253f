// Every process that a run of git starts ends with the run. The git.exe on
// PATH here is a launcher, as in the cmd directory of Git for Windows: it
// starts the stand-in git.exe as its child and waits for it, so terminating
// the launcher alone would leave the real git running. The stand-ins record
// their process ids, and the tests check by id that each has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "common/git/runner.hpp"
#include "common/git/watchdog.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// A limit that the launcher and its child start well within, even on a
// loaded machine.
constexpr auto kLimit = 2s;
// How long a terminated process may take to be gone: far beyond what
// termination takes, far below the 20 s the sleepers below would live.
constexpr DWORD kEndBoundMs = 5000;

// Gives the stand-ins of one run a file to record their process ids in.
class RecordedIds {
 public:
  RecordedIds() : variable_("QEL_STAND_IN_PIDS", platform::path_to_text(dir_.path() / "pids")) {}

  // Each id once: a process may be recorded by itself and by its starter.
  [[nodiscard]] std::set<DWORD> ids() const {
    std::ifstream file(dir_.path() / "pids");
    std::set<DWORD> ids;
    for (DWORD id = 0; file >> id;) ids.insert(id);
    return ids;
  }

  // The ids once there are `count` of them, or after 20 s those there are.
  [[nodiscard]] std::set<DWORD> wait_for(std::size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    std::set<DWORD> found = ids();
    for (; found.size() < count && std::chrono::steady_clock::now() < give_up; found = ids()) {
      std::this_thread::sleep_for(10ms);
    }
    return found;
  }

 private:
  TempDir dir_;
  ScopedEnv variable_;
};

// Whether the process with the id `id` has ended, waiting for it a while:
// there is no such process any more, or it has exited.
bool has_ended(DWORD id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, kEndBoundMs) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

void expect_all_ended(const std::set<DWORD>& ids) {
  for (const DWORD id : ids) EXPECT_TRUE(has_ended(id)) << "process " << id << " is still running";
}

std::string outcome(const std::expected<std::string, GitError>& result) {
  return result ? *result : debug_string(result.error());
}

TEST(WindowsJob, WatchdogEndsTheLauncherAndItsGitWithExitCodeOne) {
  const StandInGit git(launcher_dir());
  const RecordedIds recorded;
  auto child = platform::Process::spawn({.program = "git", .args = {"sleep", "20000"}});
  ASSERT_TRUE(child) << child.error().message();
  // The watchdog starts once both are running, whatever the machine's load.
  const std::set<DWORD> ids = recorded.wait_for(2);
  ASSERT_EQ(ids.size(), 2u);
  std::expected<platform::Output, std::error_code> output;
  bool fired = false;
  {
    Watchdog watchdog(*child, 100ms);
    output = child->communicate(std::nullopt, 50ms);
    watchdog.finish();
    fired = watchdog.fired();
  }
  EXPECT_TRUE(fired);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exit_code, 1);
  EXPECT_EQ(output->out, "");
  expect_all_ended(ids);
}

TEST(WindowsJob, EveryProcessOfARunEndsWithIt) {
  const StandInGit git(launcher_dir());
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::chrono::nanoseconds limit;
    std::string result;
    std::size_t processes;  // the launcher, the stand-in git and what it started
  } cases[] = {
      {"run past its limit", {"sleep", "20000"}, kLimit, "Timeout", 2},
      {"finished run", {"print", "done"}, 20s, "done", 2},
      {"finished run whose git left a process running", {"linger", "20000"}, 20s, "", 3},
      // Refused: the stand-in exits with 4 and says nothing.
      {"git's child asking to break away from the job", {"escape", "20000"}, 20s, "NonZero()", 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const RecordedIds recorded;
    EXPECT_EQ(outcome(run_git(row.args, std::nullopt, row.limit)), row.result);
    const std::set<DWORD> ids = recorded.ids();
    EXPECT_EQ(ids.size(), row.processes);
    expect_all_ended(ids);
  }
}

TEST(WindowsJob, RunsOfAProgramThatIsInAJobGetJobsOfTheirOwn) {
  // This test program, started as a child, runs in a job of its own, so the
  // job of each of its runs nests inside that one: the watchdog test passes
  // there as it does here.
  auto child =
      platform::Process::spawn({.program = platform::path_to_text(program_dir() / "qel_windows_tests.exe"),
                                .args = {"--gtest_filter=WindowsJob.WatchdogEndsTheLauncherAndItsGitWithExitCodeOne"}});
  ASSERT_TRUE(child) << child.error().message();
  const auto output = child->communicate(std::nullopt, 50ms);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exit_code, 0) << output->out << output->err;
  EXPECT_NE(output->out.find("[  PASSED  ] 1 test"), std::string::npos) << output->out;
}

}  // namespace
}  // namespace qel::test
