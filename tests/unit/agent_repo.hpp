// A throw-away agent repository for the remote-sync tests: a temporary home
// with its tracked repository (the seed, bootstrapped), a worktree linked to
// it on the agent's branch made with plain git (so its `.git` is a file),
// and a bare repository that plays the remote. Plus a stand-in git that logs
// each command it is given.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qel/sync_settings.hpp"
#include "support.hpp"

namespace qel {
// Shows a record member by member in test failures.
void PrintTo(const SyncSettings& settings, std::ostream* out);
}  // namespace qel

namespace qel::test {

struct AgentRepo {
  AgentRepo();

  // Saves a record with state enabled and the bare remote as remote_url.
  void enable_sync() const;
  // Writes `content` to `name` in the worktree and commits it.
  void commit_file(const std::string& name, std::string_view content, const std::string& message) const;
  // Commits every change in the working tree `dir` with a test identity.
  static void commit_all(const fs::path& dir, const std::string& message);
  // The commit at the tip of `ref` in `repo`, or "" when there is none.
  [[nodiscard]] static std::string tip(const fs::path& repo, const std::string& ref);

  TempHome home;
  fs::path repo = home.path() / "psyches" / "tracked" / "seed";
  fs::path worktree = home.path() / "worktree";
  fs::path remote = home.path() / "fake-remote.git";
  std::string branch = "a-agent";
};

// A stand-in `git` first on PATH that appends one line per call to a log,
// "[<GIT_TERMINAL_PROMPT>] <arguments>", and then hands the call to the real
// git, unless `before_real_git` (shell text, "$*" holds the arguments) ends
// it first.
class GitLog {
 public:
  explicit GitLog(std::string_view before_real_git = "");
  // The logged lines; none when git was never started.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  StandIns stand_ins_;
};

// How a run of `git -C <worktree> args` appears in a GitLog.
[[nodiscard]] std::string logged(const fs::path& worktree, std::string_view args);

}  // namespace qel::test
