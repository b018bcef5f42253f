#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/git/runner.hpp"
#include "common/git/stamp.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

const char* const kStampWarning = "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";

TEST(Stamp, WorkTreeWithCommitsGivesAllFiveLinesFromASubfolder) {
  const TempDir dir;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  const fs::path repo = dir.path() / "my-project";
  make_repository(repo, {"first", "second subject"});
  fs::create_directories(repo / "src" / "deep");
  const std::string sha = git_ok(repo, {"rev-parse", "HEAD"});
  ASSERT_EQ(sha.size(), 40u);

  const WorkContext context = work_context(repo / "src" / "deep");
  EXPECT_EQ(context, (WorkContext{"box-7", "my-project", "main", sha, "second subject"}));
  EXPECT_EQ(stamp_text(context),
            "Machine: box-7\nProject: my-project\nBranch: main\nHead-SHA: " + sha + "\nHead-Subject: second subject");
}

TEST(Stamp, CurrentWorkContextDescribesTheCurrentDirectory) {
  const TempDir dir;
  const fs::path repo = dir.path() / "here";
  make_repository(repo, {"only"});
  fs::create_directories(repo / "sub");
  const CurrentDir inside(repo / "sub");
  const WorkContext context = current_work_context();
  EXPECT_EQ(context.project, "here");
  EXPECT_EQ(context.head_subject, "only");
}

TEST(Stamp, OutsideAnyWorkTreeOnlyMachineAndProjectWithOneWarning) {
  const TempDir dir;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  const fs::path plain = dir.path() / "plain folder";
  fs::create_directories(plain);
  testing::internal::CaptureStderr();
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(stamp_text(work_context(plain)), "Machine: box-7\nProject: plain folder");
  }
  // git's own complaints are discarded: the warning is the only line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kStampWarning);
}

TEST(Stamp, RepositoryWithoutCommitsHasNoHeadLines) {
  const TempDir dir;
  const fs::path repo = dir.path() / "fresh";
  make_repository(repo, {});
  testing::internal::CaptureStderr();
  const WorkContext context = work_context(repo);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kStampWarning);
  EXPECT_EQ(context.project, "fresh");
  EXPECT_FALSE(context.head_sha);
  EXPECT_FALSE(context.head_subject);
  const std::string stamp = stamp_text(context);
  EXPECT_EQ(stamp.find("Head-"), std::string::npos) << stamp;
}

TEST(Stamp, DetachedHeadIsNamedHead) {
  const TempDir dir;
  const fs::path repo = dir.path() / "detached";
  make_repository(repo, {"one", "two"});
  git_ok(repo, {"checkout", "-q", "--detach", "HEAD~1"});
  const WorkContext context = work_context(repo);
  EXPECT_EQ(context.branch, "HEAD");
  EXPECT_EQ(context.head_subject, "one");
}

TEST(Stamp, SubjectIsCutAfter72Characters) {
  const std::string e_acute = "\u00e9";  // two bytes, one character
  const struct {
    const char* name;
    std::string subject;
    std::string expected;
  } cases[] = {
      {"72 characters stay", std::string(71, 'x') + e_acute, std::string(71, 'x') + e_acute},
      {"73 characters are cut", std::string(72, 'x') + e_acute, std::string(72, 'x') + "\u2026"},
      {"counted in characters, not bytes",
       std::string(36, 'x') +
           [&] {
             std::string many;
             for (int i = 0; i < 37; ++i) many += e_acute;
             return many;
           }(),
       std::string(36, 'x') +
           [&] {
             std::string many;
             for (int i = 0; i < 36; ++i) many += e_acute;
             return many + "\u2026";
           }()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    make_repository(dir.path() / "r", {row.subject});
    EXPECT_EQ(work_context(dir.path() / "r").head_subject, row.expected);
  }
}

TEST(Stamp, MachineNameFromComputerNameOrHostnameCommand) {
  const struct {
    const char* name;
    std::optional<std::string> computer_name;
    std::string hostname_script;
    std::string expected;
  } cases[] = {
      {"set, trailing spaces kept", "box-7  ", "echo other", "box-7  "},
      {"empty: the hostname command, trimmed", "", "printf '  from-command \\n'", "from-command"},
      {"unset: the hostname command", std::nullopt, "echo from-command", "from-command"},
      {"hostname fails", "", "echo no >&2; exit 1", "unknown"},
      {"hostname prints blanks", std::nullopt, "echo '   '", "unknown"},
      {"hostname hangs: bounded like the git queries", std::nullopt, "echo late; exec sleep 30", "unknown"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv machine("COMPUTERNAME", row.computer_name);
    StandIns stand_ins;
    stand_ins.add("hostname", row.hostname_script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(machine_name(), row.expected);
    EXPECT_LT(seconds_since(start), 5.0);
  }
}

TEST(Stamp, TextKeepsOneLinePerValueWithoutTrailingBlanks) {
  const WorkContext context{"box-7  ", " proj", "main\nsecond line", "abc\r\n", std::nullopt};
  EXPECT_EQ(stamp_text(context), "Machine: box-7\nProject:  proj\nBranch: main\nHead-SHA: abc");
  EXPECT_EQ(stamp_text({"m", "p", std::nullopt, std::nullopt, "s"}), "Machine: m\nProject: p\nHead-Subject: s");
}

TEST(Stamp, QueryGivesTrimmedAnswerEmptyTextOrNothing) {
  const TempDir dir;
  make_repository(dir.path() / "r", {"one"});
  const fs::path repo = dir.path() / "r";
  EXPECT_EQ(git_query(repo, {"log", "-1", "--pretty=%s"}), "one");
  EXPECT_EQ(git_query(repo, {"rev-parse", "--show-prefix"}), "");
  EXPECT_EQ(git_query(repo, {"rev-parse", "no-such-revision"}), std::nullopt);
}

TEST(Stamp, QueryOutputThatIsNotUtf8IsNoAnswer) {
  const TempDir dir;
  const fs::path repo = dir.path() / "r";
  make_repository(repo, {});
  git_ok(repo, {"config", "test.word", "caf\xe9"});  // git prints the bytes as they are
  EXPECT_EQ(git_query(repo, {"config", "test.word"}), std::nullopt);
  // The runner, by contrast, answers with a replacement character.
  auto lossy =
      run_git({"-C", platform::path_to_text(repo), "config", "test.word"}, std::nullopt, std::chrono::seconds(5));
  EXPECT_EQ(lossy, std::string("caf\ufffd"));
}

TEST(Stamp, HungQueryIsNoAnswerAfterItsLimit) {
  const TempDir dir;
  StandIns stand_ins;
  stand_ins.add("git", "exec sleep 10");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(git_query(dir.path(), {"rev-parse", "HEAD"}), std::nullopt);
  EXPECT_LT(seconds_since(start), 3.0);
}

TEST(Stamp, WithoutGitEveryQueryIsNoAnswerAtOnce) {
  const TempDir dir;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  fs::create_directories(dir.path() / "proj");
  const NoGitOnPath no_git;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const WorkContext context = work_context(dir.path() / "proj");
  // Four queries that each waited out their 500 ms would take two seconds.
  EXPECT_LT(seconds_since(start), 1.5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kStampWarning);
  EXPECT_EQ(stamp_text(context), "Machine: box-7\nProject: proj");
}

TEST(Stamp, ProjectFallsBackToTheFolderName) {
  const NoGitOnPath no_git;
  EXPECT_EQ(work_context("/some/where/folder/").project, "folder");
  EXPECT_EQ(work_context("/some/where/folder/.").project, "folder");
  EXPECT_EQ(work_context("/").project, "unknown");
  EXPECT_EQ(work_context("/some/..").project, "unknown");
}

TEST(Stamp, QueriesKeepGitsEnvironment) {
  const TempDir dir;
  make_repository(dir.path() / "hooked", {"hook's project"});
  fs::create_directories(dir.path() / "elsewhere");
  const ScopedEnv git_dir("GIT_DIR", platform::path_to_text(dir.path() / "hooked" / ".git"));
  EXPECT_EQ(work_context(dir.path() / "elsewhere").head_subject, "hook's project");
}

}  // namespace
}  // namespace qel::test
