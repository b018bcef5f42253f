// The work-context stamp on Windows: the host name from COMPUTERNAME or the
// `hostname` command, and git's answers through the stand-in git.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "common/git/stamp.hpp"
#include "common/platform/env.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the stand-in hostname.exe does in a case.
enum class Hostname { Prints, Fails, Missing };

// Each row sets up both sources of the name, then checks machine_name and the line stamp_text
// makes of it. COMPUTERNAME wins when it holds usable text; when it is empty, unset or not valid
// Unicode the hostname command is asked, and "unknown" is the answer when that fails, is missing
// or prints only white space.
TEST(WindowsStamp, MachineNameFromComputerNameThenTheHostnameCommand) {
  const struct {
    const char* name;
    std::optional<std::wstring> computer_name;  // set as it is: it may hold an unpaired surrogate
    Hostname hostname;
    std::string printed;  // by the hostname command, when it prints
    // What machine_name returns, before stamp_text trims it: "WINE-BOX" with two trailing spaces
    // keeps them here and loses them in stamp_line.
    std::string machine;
    std::string stamp_line;
  } cases[] = {
      {"COMPUTERNAME", L"WINE-BOX", Hostname::Prints, "other", "WINE-BOX", "Machine: WINE-BOX"},
      {"trailing spaces kept, dropped in the stamp", L"WINE-BOX  ", Hostname::Prints, "other", "WINE-BOX  ",
       "Machine: WINE-BOX"},
      {"non-ASCII", L"R\u00C9SEAU", Hostname::Fails, "", "R\xC3\x89SEAU", "Machine: R\xC3\x89SEAU"},
      {"empty: the hostname command, trimmed", L"", Hostname::Prints, " stand-in-host \r\n", "stand-in-host",
       "Machine: stand-in-host"},
      {"unset: the hostname command", std::nullopt, Hostname::Prints, "stand-in-host", "stand-in-host",
       "Machine: stand-in-host"},
      {"not Unicode: the hostname command", L"x\xD800", Hostname::Prints, "stand-in-host", "stand-in-host",
       "Machine: stand-in-host"},
      {"hostname fails", L"", Hostname::Fails, "", "unknown", "Machine: unknown"},
      {"hostname prints white space only", L"", Hostname::Prints, " \r\n", "unknown", "Machine: unknown"},
      {"no hostname on PATH", L"", Hostname::Missing, "", "unknown", "Machine: unknown"},
  };
  const TempDir empty;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Clears the variable first, so the row without a computer_name runs with it unset, whatever
    // the test machine has.
    const ScopedEnv restore("COMPUTERNAME", std::nullopt);
    if (row.computer_name) {
      // The wide call is needed because a lone 0xD800 has no UTF-8 form. An empty string sets an
      // empty value here; only a null pointer would delete the variable.
      ASSERT_TRUE(::SetEnvironmentVariableW(L"COMPUTERNAME", row.computer_name->c_str()));
    }
    const fs::path search = row.hostname == Hostname::Missing ? empty.path() : stand_in_dir();
    const ScopedEnv path("PATH", platform::path_to_text(search));
    const ScopedEnv printed("QEL_STAND_IN_HOSTNAME",
                            row.hostname == Hostname::Prints ? std::optional(row.printed) : std::nullopt);
    const std::string machine = machine_name();
    EXPECT_EQ(machine, row.machine);
    // Only machine and project are given, so the stamp is exactly two lines, with no git lines and
    // no line feed at the end.
    EXPECT_EQ(stamp_text({.machine = machine, .project = "p"}), row.stamp_line + "\nProject: p");
  }
}

// An empty answer and no answer are different results: a successful run that prints nothing gives
// "", a failed one gives nullopt. Unlike run_git, which replaces invalid bytes with U+FFFD,
// git_query rejects such output altogether.
TEST(WindowsStamp, GitQueryAnswersOnlyForUtf8OutputAndSuccess) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> answer;
  } cases[] = {
      {"answer trimmed", {"print", " \t C:/work/project \r\n"}, "C:/work/project"},
      {"empty output is an empty answer", {"print", ""}, ""},
      {"error output is dropped", {"fail", "0", "warning: ignored"}, ""},
      {"output not UTF-8", {"invalid-utf8"}, std::nullopt},
      {"exit status 1", {"fail", "1", "boom"}, std::nullopt},
      {"exit status 128", {"fail", "128", "fatal: not a git repository"}, std::nullopt},
  };
  const StandInGit git;
  const TempDir dir;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(git_query(dir.path(), row.args), row.answer);
  }
}

// The caller passes no limit, so the bounds check the one built into git_query. At least 500 ms
// shows that it waited for git; under 3 s shows that it did not sit out the 20 s sleep.
TEST(WindowsStamp, GitQueryGivesUpOnASleeperAfterItsLimit) {
  const StandInGit git;
  const TempDir dir;
  const auto start = Clock::now();
  EXPECT_EQ(git_query(dir.path(), {"sleep", "20000"}), std::nullopt);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
}

TEST(WindowsStamp, GitQueryWithoutGitAnswersNothingAtOnce) {
  const TempDir empty;
  const ScopedEnv path("PATH", platform::path_to_text(empty.path()));
  const auto start = Clock::now();
  EXPECT_EQ(git_query(empty.path(), {"rev-parse", "HEAD"}), std::nullopt);
  // Below the least time the sleeper test allows, so a missing git is told apart from one that ran
  // into the limit.
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(WindowsStamp, WorkContextOfAFolderInsideAndOutsideARepository) {
  const TempDir dir;
  // A folder name with a space: the -C argument must reach git whole.
  const fs::path project = dir.path() / "my project";
  fs::create_directories(project / ".git");
  fs::create_directories(project / "src" / "deep");
  fs::create_directories(dir.path() / "loose");
  const TempDir empty;
  const struct {
    const char* name;
    fs::path dir;
    bool git_on_path;
    // The branch, hash and subject are the fixed answers in stand_in/git.cpp and must change
    // together with them. Without a repository or git those three lines are left out.
    std::string stamp;
  } cases[] = {
      {"a subfolder of a repository: the top-level folder names the project", project / "src" / "deep", true,
       "Machine: WINE-BOX\nProject: my project\nBranch: main\n"
       "Head-SHA: 0123456789abcdef0123456789abcdef01234567\nHead-Subject: Stand-in subject"},
      {"outside a repository: the folder itself", dir.path() / "loose", true, "Machine: WINE-BOX\nProject: loose"},
      {"git missing: the folder itself", project / "src", false, "Machine: WINE-BOX\nProject: src"},
  };
  // Keeps the machine line the same in every row, including the one whose PATH holds no programs.
  const ScopedEnv machine("COMPUTERNAME", "WINE-BOX");
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The row without git lies inside the repository, yet expects "src": the top-level folder is
    // known only through git's answer.
    const fs::path search = row.git_on_path ? stand_in_dir() : empty.path();
    const ScopedEnv path("PATH", platform::path_to_text(search));
    EXPECT_EQ(stamp_text(work_context(row.dir)), row.stamp);
  }
}

}  // namespace
}  // namespace qel::test
