// Helpers shared by the tests of the tracked repository and the stamp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/text.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {

// PATH names only an empty directory until released: git cannot be started.
class NoGitOnPath {
 public:
  NoGitOnPath() : path_("PATH", platform::path_to_text(empty_.path())) {}

 private:
  TempDir empty_;
  ScopedEnv path_;
};

// A stand-in git first on PATH that appends each command line to a log and
// then runs the real git, so a test can see which git commands ran.
class GitCallLog {
 public:
  GitCallLog() { stand_ins_.add_git("printf '%s\\n' \"$*\" >> '" + platform::path_to_text(log()) + "'"); }
  // The logged command lines, one per line; empty when git never ran.
  [[nodiscard]] std::string calls() const {
    const std::string text = read_text(log());
    return text == "<missing>" ? std::string() : text;
  }

 private:
  [[nodiscard]] std::filesystem::path log() const { return stand_ins_.dir() / "calls.log"; }
  StandIns stand_ins_;
};

// Makes `dir` the process's current directory until released.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;
  ~CurrentDir() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// A home whose sync is enabled with a bare remote inside it.
struct SyncedHome {
  SyncedHome() {
    init_bare_remote(remote());
    EXPECT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = platform::path_to_text(remote())}));
  }
  [[nodiscard]] std::filesystem::path remote() const { return home.path() / "fake-remote.git"; }
  TempHome home;
  ScopedEnv machine{"COMPUTERNAME", "box-7"};
};

// A synced home with the worktree of agent tolvo made.
struct SyncedAgent : SyncedHome {
  SyncedAgent() {
    auto made = ensure_agent_worktree("tolvo");
    EXPECT_TRUE(made) << debug_string(made.error());
    if (made) worktree = *made;
  }
  std::filesystem::path worktree;
};

// A new repository at `dir` on branch main with one commit per subject.
inline void make_repository(const std::filesystem::path& dir, const std::vector<std::string>& subjects) {
  std::filesystem::create_directories(dir);
  git_ok(dir, {"init", "-q", "--initial-branch=main"});
  for (const auto& subject : subjects) {
    git_ok(dir, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", subject});
  }
}

// The number of line feeds in `text`.
inline std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Seconds elapsed since `start`, for generous upper bounds on time-outs.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qel::test
