// The scenario program, run as a child process the way CI and users run it:
// from different current directories, without git, and against a library
// made to fail by a stand-in git.
#include <gtest/gtest.h>

#include <chrono>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "unit/support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStampWarning =
    "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The program gets a TMPDIR of its own, so a test can tell that it removed
// the temporary home it made there.
class ScenarioProgram : public ::testing::Test {
 protected:
  // Runs the program in `cwd` with `args` after its name.
  ProgramRun run(const fs::path& cwd, const std::vector<std::string>& args = {}) {
    platform::SpawnOptions options{.program = "/bin/sh",
                                   .args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", cwd.string(),
                                            QEL_SCENARIO_PROGRAM},
                                   .set_env = {{"TMPDIR", temp_.path().string()}}};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    auto child = platform::Process::spawn(options);
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return {};
    auto output = child->communicate(std::nullopt, 100ms);
    EXPECT_TRUE(output) << output.error().message();
    if (!output) return {};
    return {output->exit_code, output->out, output->err, std::chrono::steady_clock::now() - start};
  }

  [[nodiscard]] bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

  TempDir temp_;       // the program's TMPDIR
  TempDir elsewhere_;  // outside any work tree
};

TEST_F(ScenarioProgram, PassesFromAnyCurrentDirectory) {
  const fs::path project = elsewhere_.path() / "project";
  fs::create_directories(project / "sub");
  git_ok(project, {"init", "-q"});
  git_ok(project, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "first"});
  const fs::path plain = elsewhere_.path() / "plain";
  fs::create_directories(plain);

  const struct {
    const char* name;
    fs::path cwd;
    std::size_t warnings;
  } cases[] = {{"work tree", project, 0}, {"subfolder of a work tree", project / "sub", 0}, {"outside", plain, 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ProgramRun result = run(row.cwd);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_EQ(count_of(result.err, kStampWarning), row.warnings) << result.err;
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(ScenarioProgram, AnArgumentTheRunnerDoesNotKnowFailsTheRun) {
  const ProgramRun result = run(elsewhere_.path(), {"--no-such-option"});
  EXPECT_EQ(result.status, 101) << result.out << result.err;
  EXPECT_EQ(result.err, "unrecognized argument: --no-such-option\n");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ScenarioProgram, SkipsWhenGitCannotRun) {
  const struct {
    const char* name;
    const char* stand_in;  // nullptr: no git on PATH at all
  } cases[] = {{"git missing", nullptr}, {"git --version fails", "exit 1"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    StandIns bin;
    if (row.stand_in != nullptr) bin.add("git", row.stand_in);
    const ScopedEnv path("PATH", bin.dir().string());
    const ProgramRun result = run(elsewhere_.path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "skip sync_post_commit_updates_remote: git not on PATH\n");
    EXPECT_TRUE(temp_is_empty());
  }
}

// A git that fails `push` the way a hosting service would.
std::string failing_push(std::string_view message) {
  return "for a in \"$@\"; do [ \"$a\" = push ] && { printf '%s\\n' '" + std::string(message) +
         "' >&2; exit 128; }; done\nexec '" + real_git() + "' \"$@\"";
}

TEST_F(ScenarioProgram, FailsWhenThePushFails) {
  const struct {
    const char* name;
    std::string stand_in;
  } cases[] = {{"push refused", failing_push("fatal: unable to access the remote")},
               {"repository not found", failing_push("remote: Repository not found.")}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    StandIns bin;
    bin.add("git", row.stand_in);
    const ProgramRun result = run(elsewhere_.path());
    EXPECT_EQ(result.status, 101) << result.out << result.err;
    EXPECT_NE(result.out.find("fake remote a-tolvo must show the pushed commit; got: \n"), std::string::npos)
        << result.out;
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(ScenarioProgram, FailsFastWhenWorktreeAddHangs) {
  StandIns bin;
  bin.add("git", "case \" $* \" in *\" worktree add \"*) sleep 30 ;; esac\nexec '" + real_git() + "' \"$@\"");
  const ProgramRun result = run(elsewhere_.path());
  EXPECT_EQ(result.status, 101) << result.out << result.err;
  EXPECT_NE(result.out.find("ensure worktree: WorktreeFailed(\"worktree add timed out\")"), std::string::npos)
      << result.out;
  EXPECT_LT(result.took, 20s);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace qel::test
