// The tracked repository's housekeeping runs in the library's hands: never
// inside a payload commit's own git commands, bounded, and whole or not at
// all.
#include "common/git/housekeeping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// Runs `git args...` with `input` on its standard input; returns its
// standard output as bytes. The test fails when git does.
std::string git_bytes(const std::vector<std::string>& args, std::string_view input = {}) {
  auto child = platform::Process::spawn({.program = "git", .args = args, .in = platform::Stream::Pipe});
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return {};
  auto output = child->communicate(input, 100ms);
  EXPECT_TRUE(output && output->exit_code == 0) << testing::PrintToString(args) << (output ? output->err : "");
  return output ? output->out : std::string();
}

// A home grown by use: agent tolvo's worktree, and `agents` other agents'
// branches with a commit each, whose objects all lie loose, as payload
// commits leave them, and whose references are loose files, as their
// commits and pushes leave them; with `files` > 0 also a branch "bulk" of
// that many files, its objects loose too.
class GrownHome {
 public:
  GrownHome(int agents, int files) {
    worktree_ = ensure_agent_worktree("tolvo").value_or(fs::path());
    const std::string scratch = platform::path_to_text(scratch_.path());
    git_ok(scratch_.path(), {"init", "-q", "--bare", "."});
    std::string stream;
    for (int agent = 0; agent < agents; ++agent) {
      const std::string notes = "notes of b" + std::to_string(agent) + "\n";
      stream += "commit refs/heads/a-b" + std::to_string(agent) +
                "\ncommitter t <t@t> 1704067200 +0000\ndata 5\nnotes\nM 100644 inline notes.md\ndata " +
                std::to_string(notes.size()) + "\n" + notes + "\n";
    }
    if (files > 0) stream += "commit refs/heads/bulk\ncommitter t <t@t> 1704067200 +0000\ndata 4\nbulk\n";
    for (int file = 0; file < files; ++file) {
      const std::string content = "file " + std::to_string(file) + "\n";
      stream += "M 100644 inline f" + std::to_string(file) + "\ndata " + std::to_string(content.size()) + "\n" +
                content + "\n";
    }
    (void)git_bytes({"-C", scratch, "fast-import", "--quiet"}, stream);
    const std::string pack = git_bytes({"-C", scratch, "pack-objects", "--all", "--stdout", "-q"});
    const std::string seed = platform::path_to_text(seed_path());
    (void)git_bytes({"-C", seed, "unpack-objects", "-q"}, pack);
    std::string refs;
    for (int agent = 0; agent < agents; ++agent) {
      const std::string branch = "a-b" + std::to_string(agent);
      refs += "create refs/heads/" + branch + " " + git_ok(scratch_.path(), {"rev-parse", branch}) + "\n";
    }
    if (files > 0) refs += "create refs/heads/bulk " + git_ok(scratch_.path(), {"rev-parse", "bulk"}) + "\n";
    (void)git_bytes({"-C", seed, "update-ref", "--stdin"}, refs);
  }
  [[nodiscard]] const fs::path& worktree() const { return worktree_; }

 private:
  TempHome home_;
  TempDir scratch_;
  fs::path worktree_;
};

// 200 agents: past every bound of the housekeeping but git's own (6,700
// loose objects).
constexpr int kGrownAgents = 200;

// The regular files in `dir` (not below it).
std::size_t files_in(const fs::path& dir) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1u : 0u;
  return files;
}

// The files under `dir` whose names end in ".lock".
std::vector<std::string> lock_files(const fs::path& dir) {
  std::vector<std::string> locks;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".lock") && !name.starts_with("qel")) {  // not the library's own file locks
      locks.push_back(entry.path().string());
    }
  }
  return locks;
}

// The git processes that git's trace in `dir` saw started: each one's
// arguments, its session id, and the session id of the process the library
// started that it runs under (its own when the library started it).
struct TracedRun {
  std::vector<std::string> argv;
  std::string sid;
  std::string root;
};
std::vector<TracedRun> traced_runs(const fs::path& dir) {
  std::vector<TracedRun> runs;
  for (const auto& file : fs::directory_iterator(dir)) {
    const std::string content = read_text(file.path());
    std::string_view rest = content;
    while (!rest.empty()) {
      const auto event = nlohmann::json::parse(platform::take_line(rest), nullptr, false);
      if (event.is_discarded() || event.value("event", "") != "start") continue;
      const std::string sid = event.value("sid", "");
      runs.push_back({event["argv"].get<std::vector<std::string>>(), sid, sid.substr(0, sid.find('/'))});
    }
  }
  return runs;
}

bool is_housekeeping(const TracedRun& run) {
  return std::ranges::any_of(
      std::vector<std::string>{"gc", "maintenance", "repack", "pack-refs", "commit-graph"},
      [&](const std::string& command) { return std::ranges::find(run.argv, command) != run.argv.end(); });
}

TEST(Housekeeping, AHomeGrownByUseIsTidiedAfterAPayloadCommitAndNeverInsideItsGitCommands) {
  const GrownHome home(kGrownAgents, 0);
  ASSERT_TRUE(needs_housekeeping(seed_path()));
  write_text(home.worktree() / "notes.md", "notes\n");
  const TempDir trace;
  {
    // Traced by the user's git configuration: the library's runs take no
    // trace destination from the environment.
    const fs::path config = trace.path() / "user.gitconfig";
    write_text(config, "[trace2]\n\teventTarget = " + platform::path_to_text(trace.path() / "events") + "\n");
    fs::create_directory(trace.path() / "events");
    const ScopedEnv traced("GIT_CONFIG_GLOBAL", platform::path_to_text(config));
    const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "notes");
    ASSERT_TRUE(committed) << debug_string(committed.error());
  }
  // The commit's own commands (each under 500 ms) started no housekeeping;
  // the library ran it, itself, after the commit.
  const std::vector<TracedRun> runs = traced_runs(trace.path() / "events");
  std::set<std::string> library_housekeeping;
  for (const TracedRun& run : runs) {
    if (is_housekeeping(run) && run.sid == run.root) library_housekeeping.insert(run.sid);
  }
  EXPECT_FALSE(library_housekeeping.empty());
  for (const TracedRun& run : runs) {
    if (is_housekeeping(run)) {
      EXPECT_TRUE(library_housekeeping.contains(run.root)) << testing::PrintToString(run.argv);
    }
  }
  // It packed the references and the objects and wrote the commit-graph.
  EXPECT_FALSE(needs_housekeeping(seed_path()));
  EXPECT_TRUE(fs::exists(seed_path() / "packed-refs"));
  EXPECT_EQ(files_in(seed_path() / "refs" / "heads"), 0u);
  EXPECT_TRUE(fs::exists(seed_path() / "objects" / "info" / "commit-graphs" / "commit-graph-chain"));
  EXPECT_EQ(git_ok(home.worktree(), {"log", "-1", "--format=%s"}), "notes");
  EXPECT_EQ(git_ok(seed_path(), {"rev-list", "--count", "--all"}), std::to_string(kGrownAgents + 2));
  // Writing an object the packs hold already (a file that gets its old
  // content back) only refreshes the time of its pack: nothing to do.
  (void)git_bytes({"-C", platform::path_to_text(seed_path()), "hash-object", "-w", "--stdin"}, "notes of b0\n");
  EXPECT_FALSE(needs_housekeeping(seed_path()));
}

TEST(Housekeeping, ARunEndedHalfWayLeavesAUsableRepository) {
  const GrownHome home(kGrownAgents, 10000);
  ASSERT_TRUE(needs_housekeeping(seed_path()));
  const auto cut = tidy_repository(seed_path(), 30ms);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), GitError::timeout());
  const GitRun fsck = git_in(seed_path(), {"fsck", "--no-progress", "--connectivity-only"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  write_text(home.worktree() / "notes.md", "notes\n");
  const auto committed = commit_agent_files("tolvo", {"notes.md"}, "notes", 10s);
  EXPECT_TRUE(committed) << debug_string(committed.error());
  // git removes its locks when the time limit ends it, but one it had just
  // created and not yet noted can stay: the branch's agent removes it once
  // it is stale (aged here rather than waited for), and its commit works.
  for (const std::string& lock : lock_files(seed_path())) {
    SCOPED_TRACE(lock);
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 2min);
    const std::string name = fs::path(lock).filename().string();
    if (!name.starts_with("a-")) continue;
    const std::string agent = name.substr(2, name.size() - 2 - std::string_view(".lock").size());
    const auto worktree = ensure_agent_worktree(agent);
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    write_text(*worktree / "notes.md", "notes\n");
    const auto agent_commit = commit_agent_files(agent, {"notes.md"}, "notes", 10s);
    EXPECT_TRUE(agent_commit) << debug_string(agent_commit.error());
  }
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));  // and a stale packed-refs.lock
  // The next run does all of it.
  EXPECT_TRUE(tidy_repository(seed_path()));
  EXPECT_FALSE(needs_housekeeping(seed_path()));
  EXPECT_EQ(lock_files(seed_path()), std::vector<std::string>{});
}

TEST(Housekeeping, ATidyRepositoryRunsNoGit) {
  const TempHome home;
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  EXPECT_FALSE(needs_housekeeping(seed_path()));
  const GitCallLog log;
  EXPECT_TRUE(tidy_repository(seed_path()));
  EXPECT_EQ(log.calls(), "");
}

}  // namespace
}  // namespace qel::test
