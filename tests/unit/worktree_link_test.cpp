// An agent's worktree whose `.git` leads out of the tracked repository (an
// agent that rewrote its `.git` file, a payload that put a link there): every
// operation refuses it by name and runs no git there, the repository it
// leads to stays byte for byte as it was, and once the file is restored the
// agent works again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "agent_home.hpp"
#include "common/doctor/checks.hpp"
#include "qel/inspect.hpp"
#include "qel/sync.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// Every entry under `dir` with what it holds: a file's bytes, a link's
// target, "<dir>" for a directory.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = platform::path_to_text(fs::relative(entry.path(), dir));
    if (entry.is_symlink()) {
      found[name] = "-> " + platform::path_to_text(fs::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      found[name] = "<dir>";
    } else {
      found[name] = read_text(entry.path());
    }
  }
  return found;
}

// A home where agent tolvo has a commit, and beside it a repository of the
// user's with work of its own: a staged file, a rebase stopped half-way and
// an index.lock two minutes old, each of which the library would act on in
// a worktree of its own.
struct HomeBesideAnotherRepository : AgentHome {
  HomeBesideAnotherRepository() {
    commit("tolvo", "a.md", "first");
    make_repository(work, {"the user's own"});
    write_text(work / "staged.txt", "mine\n");
    git_ok(work, {"add", "staged.txt"});
    fs::create_directories(work / ".git" / "rebase-merge");
    write_text(work / ".git" / "index.lock", "");
    fs::last_write_time(work / ".git" / "index.lock", fs::file_time_type::clock::now() - 2min);
  }
  fs::path work = home.path() / "work";
  fs::path agent = worktree("tolvo");
};

struct Shape {
  const char* name;
  std::function<void(const HomeBesideAnotherRepository&)> make;
  std::function<std::string(const HomeBesideAnotherRepository&)> problem;  // what the refusal says is wrong
};

const Shape kShapes[] = {
    {"a .git file naming the other repository",
     [](const auto& h) { write_text(h.agent / ".git", "gitdir: " + platform::path_to_text(h.work / ".git") + "\n"); },
     [](const auto& h) {
       return "its .git file names " + display_path(h.work / ".git") + ", outside the tracked repository's worktrees";
     }},
    {"a relative path climbing out of the home",
     [](const auto& h) { write_text(h.agent / ".git", "gitdir: ../../../../work/.git\n"); },
     [](const auto& h) {
       return "its .git file names " + display_path(h.agent / "../../../../work/.git") +
              ", outside the tracked repository's worktrees";
     }},
    {"a link to the other repository",
     [](const auto& h) {
       fs::remove(h.agent / ".git");
       fs::create_directory_symlink(h.work / ".git", h.agent / ".git");
     },
     [](const auto&) { return std::string("its .git is not a file (it is missing, a directory or a link)"); }},
};

TEST(WorktreeLink, EveryOperationRefusesAWorktreeLeadingElsewhereAndTouchesNothingThere) {
  const HomeBesideAnotherRepository home;
  const std::string linked_git = read_text(home.agent / ".git");
  const auto before = contents(home.work);
  const std::string shown = display_path(home.agent);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    shape.make(home);
    write_text(home.agent / "b.md", std::string("payload of ") + shape.name);
    const std::string problem = shape.problem(home);
    const auto refused = std::unexpected(TrackedError::git_failed("refusing to run git in " + shown + ": " + problem));
    const GitCallLog log;
    EXPECT_EQ(commit_agent_payload("tolvo", {"b.md"}, "payload"), refused);
    EXPECT_EQ(commit_in_worktree(home.agent, {"b.md"}, "payload", 10s), refused);
    EXPECT_EQ(ensure_agent_worktree("tolvo"), refused);
    EXPECT_EQ(sync_agent("tolvo", BackOff::Ignore), refused);
    const auto status = worktree_status(TrackedKind::Agent, "tolvo");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->rebase_in_progress);
    const auto commits = agent_log("tolvo", 5);
    ASSERT_TRUE(commits);
    EXPECT_FALSE(commits->empty());
    EXPECT_EQ(check_rebases().problems, std::vector<DoctorProblem>{});
    const std::vector<DoctorProblem> problems = check_worktree_admin().problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text,
              shown + " is not linked to the tracked repository (" + problem + "): qel runs no git there");
    EXPECT_EQ(log.calls().find("-C " + platform::path_to_text(home.agent)), std::string::npos) << log.calls();
    EXPECT_EQ(contents(home.work), before);

    // Restored, the worktree is the agent's again.
    fs::remove(home.agent / ".git");
    write_text(home.agent / ".git", linked_git);
    const auto committed = commit_agent_payload("tolvo", {"b.md"}, std::string("after ") + shape.name);
    ASSERT_TRUE(committed) << debug_string(committed.error());
    EXPECT_EQ(git_ok(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), std::string("after ") + shape.name);
  }
}

TEST(WorktreeLink, TheDoctorsFixMakesTheWorktreeAnewAndKeepsItsFiles) {
  const HomeBesideAnotherRepository home;
  const auto before = contents(home.work);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    shape.make(home);
    write_text(home.agent / "unsaved.md", "not committed\n");
    const std::vector<DoctorProblem> problems = check_worktree_admin().problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(run_in_shell(problems[0].fix), 0) << problems[0].fix;
    EXPECT_EQ(check_worktree_admin().problems, std::vector<DoctorProblem>{});
    EXPECT_EQ(read_text(fs::path(home.agent) += ".orphaned/unsaved.md"), "not committed\n");
    write_text(home.agent / "c.md", shape.name);
    const auto committed = commit_agent_payload("tolvo", {"c.md"}, shape.name);
    ASSERT_TRUE(committed) << debug_string(committed.error());
    fs::remove_all(fs::path(home.agent) += ".orphaned");
  }
  EXPECT_EQ(contents(home.work), before);
}

}  // namespace
}  // namespace qel::test
