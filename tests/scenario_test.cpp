// The scenario program, run as a child process the way CI and users run it:
// from different current directories, without git, and against a library
// made to fail by a stand-in git.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "unit/support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// Compared with its newline, as the whole line on standard error.
constexpr std::string_view kStampWarning =
    "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";

// The defaults stand for a program that could not be started or waited for: status -1 matches no
// status that a test expects, so the test's own checks fail too.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The program gets a TMPDIR of its own, so a test can tell that it removed
// the temporary home it made there.
class ScenarioProgram : public ::testing::Test {
 protected:
  // Starts the program in `cwd` with `args` after its name, and TMPDIR
  // `tmpdir` (the fixture's own by default).
  std::optional<platform::Process> start(const fs::path& cwd, const std::vector<std::string>& args = {},
                                         std::optional<std::string> tmpdir = std::nullopt) {
    // The shell takes "sh" as $0 and `cwd` as $1; shift drops `cwd`, and exec runs the program
    // with what remains. Because exec replaces the shell, the child's id is that of the program
    // itself, which the signal test relies on. If cd fails, the program does not run.
    platform::SpawnOptions options{
        .program = "/bin/sh",
        .args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", cwd.string(), QEL_SCENARIO_PROGRAM},
        .set_env = {{"TMPDIR", tmpdir.value_or(temp_.path().string())}}};
    // These follow the program's path, and "$@" keeps each one a single word, spaces included.
    options.args.insert(options.args.end(), args.begin(), args.end());
    started_ = std::chrono::steady_clock::now();
    auto child = platform::Process::spawn(options);
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  // Waits for a program `start` started.
  ProgramRun finish(std::optional<platform::Process>& child) {
    // `start` has already recorded the failure when there is no child.
    if (!child) return {};
    auto output = child->communicate(std::nullopt, 100ms);
    EXPECT_TRUE(output) << output.error().message();
    if (!output) return {};
    return {output->exit_code, output->out, output->err, std::chrono::steady_clock::now() - started_};
  }

  // Runs the program in `cwd` with `args` after its name.
  ProgramRun run(const fs::path& cwd, const std::vector<std::string>& args = {},
                 std::optional<std::string> tmpdir = std::nullopt) {
    auto child = start(cwd, args, std::move(tmpdir));
    return finish(child);
  }

  [[nodiscard]] bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

  // Set by `start` and read by `finish`, so a test finishes one program before it starts the next.
  std::chrono::steady_clock::time_point started_;
  TempDir temp_;       // the program's TMPDIR
  TempDir elsewhere_;  // outside any work tree
};

TEST_F(ScenarioProgram, PassesFromAnyCurrentDirectory) {
  const fs::path project = elsewhere_.path() / "project";
  fs::create_directories(project / "sub");
  git_ok(project, {"init", "-q"});
  // The identity is given on the command line, so the commit does not depend on the machine's git
  // configuration.
  git_ok(project, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "first"});
  const fs::path plain = elsewhere_.path() / "plain";
  fs::create_directories(plain);

  // Only the run outside a work tree is to warn, and exactly once.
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
  // The match is exact. This directory is outside any work tree, where a full scenario run also
  // prints the stamp warning, so the match also shows that the scenario did not get that far.
  EXPECT_EQ(result.err, "unrecognized argument: --no-such-option\n");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ScenarioProgram, HelpIsPrintedAndRunsNothing) {
  for (const char* arg : {"--help", "--gtest_help", "-h", "-?", "/?"}) {
    SCOPED_TRACE(arg);
    const ProgramRun result = run(elsewhere_.path(), {arg});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("--gtest_filter="), std::string::npos) << result.out;
    // gtest prints this marker as each test begins, so its absence shows that none ran.
    EXPECT_EQ(result.out.find("[ RUN"), std::string::npos) << result.out;
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(ScenarioProgram, PassesInAUsersShell) {
  // A global configuration that signs every commit and has hooks that
  // refuse, git's repository-locating variables from a `submodule foreach`
  // or a hook, and odd temporary directories.
  const fs::path setup = elsewhere_.path() / "setup";
  for (const char* hook : {"pre-commit", "commit-msg", "pre-push", "post-checkout"}) {
    // Any of these hooks that gets to run fails.
    write_script(setup / "hooks" / hook, "exit 1");
  }
  // `false` as the signing program makes every attempt to sign fail, so a commit that obeyed this
  // configuration could not succeed.
  write_text(setup / "gitconfig", "[commit]\n\tgpgSign = true\n[gpg]\n\tprogram = false\n[core]\n\thooksPath = " +
                                      (setup / "hooks").string() + "\n");
  const fs::path decoy = elsewhere_.path() / "decoy";
  // The decoy has no commit, so its HEAD names none until something commits there by mistake.
  git_ok(elsewhere_.path(), {"init", "-q", decoy.string()});
  fs::create_directories(elsewhere_.path() / "relative-tmp");
  fs::create_directories(temp_.path() / "back\\slash");

  // The relative TMPDIR is resolved after the shell's cd, so it means the folder made under
  // `elsewhere_`. A row without a tmpdir uses the fixture's own.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<std::string> tmpdir;
  } cases[] = {
      {"signing and refusing hooks", {{"GIT_CONFIG_GLOBAL", (setup / "gitconfig").string()}}, std::nullopt},
      {"inside a submodule foreach",
       {{"GIT_DIR", ".git"}, {"GIT_WORK_TREE", decoy.string()}, {"GIT_INDEX_FILE", (decoy / ".git/index").string()}},
       std::nullopt},
      {"relative TMPDIR", {}, "relative-tmp"},
      {"a backslash in TMPDIR", {}, (temp_.path() / "back\\slash").string()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The variables last until the end of the row, so they reach neither the next row nor the
    // git_in call on the decoy below.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : row.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const ProgramRun result = run(elsewhere_.path(), {}, row.tmpdir);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
  }
  // temp_is_empty() does not fit here, since `temp_` holds the backslash folder itself; the two
  // odd folders are checked directly instead.
  EXPECT_TRUE(fs::is_empty(elsewhere_.path() / "relative-tmp"));
  EXPECT_TRUE(fs::is_empty(temp_.path() / "back\\slash"));
  // With -q, rev-parse --verify exits with 1 when HEAD names no commit.
  EXPECT_EQ(git_in(decoy, {"rev-parse", "--verify", "-q", "HEAD"}).status, 1) << "the decoy got a commit";
}

TEST_F(ScenarioProgram, AnInterruptedRunRemovesItsHomeAndEndsByTheSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The payload commit hangs, so the program is surely in the middle of
    // its scenario when the signal comes.
    const fs::path hanging = elsewhere_.path() / "hanging.pid";
    StandIns bin;
    // The spaces around $* let the pattern match whole words anywhere in the arguments. The script
    // writes its own process id and then becomes the sleep through exec, so the id in the file is
    // the sleep's and the test can kill it at the end.
    bin.add_git("case \" $* \" in *' commit --allow-empty-message '*) echo $$ > '" + hanging.string() +
                "'; exec sleep 30;; esac");
    auto child = start(elsewhere_.path());
    ASSERT_TRUE(child);
    // The file appears once the commit has been reached. The wait is 1000 steps of 10 ms, about 10
    // seconds, well within the 30 seconds of the sleep.
    for (int waited = 0; waited < 1000 && !fs::exists(hanging); ++waited) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(hanging));
    // The home must exist now, or the emptiness check after the signal would prove nothing.
    ASSERT_FALSE(temp_is_empty());
    ::kill(child->id(), signal);
    const ProgramRun result = finish(child);
    // 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(result.status, 128 + signal) << result.out << result.err;
    EXPECT_TRUE(temp_is_empty());
    ::kill(std::stoi(read_text(hanging)), SIGKILL);
    // Left in place, the file would end the next signal's wait before its own commit hangs.
    fs::remove(hanging);
  }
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

// What a git does before the real git to fail `push` the way a hosting
// service would.
std::string failing_push(std::string_view message) {
  // Only an argument that is exactly "push" triggers the failure; other git commands go on to the
  // real git. The message sits in single quotes in the script, so it must not contain one.
  return "for a in \"$@\"; do [ \"$a\" = push ] && { printf '%s\\n' '" + std::string(message) +
         "' >&2; exit 128; }; done";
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
    bin.add_git(row.stand_in);
    const ProgramRun result = run(elsewhere_.path());
    EXPECT_EQ(result.status, 101) << result.out << result.err;
    // Nothing follows "got: " but the newline: the remote's branch showed no commit, so the run
    // fails on the missing result of the push.
    EXPECT_NE(result.out.find("fake remote a-tolvo must show the pushed commit; got: \n"), std::string::npos)
        << result.out;
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(ScenarioProgram, FailsFastWhenWorktreeAddHangs) {
  StandIns bin;
  // Only `worktree add` hangs; the git commands before it work as usual.
  bin.add_git("case \" $* \" in *\" worktree add \"*) sleep 30 ;; esac");
  const ProgramRun result = run(elsewhere_.path());
  EXPECT_EQ(result.status, 101) << result.out << result.err;
  EXPECT_NE(result.out.find("ensure worktree: WorktreeFailed(\"worktree add timed out\")"), std::string::npos)
      << result.out;
  EXPECT_LT(result.took, 20s);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace qel::test
