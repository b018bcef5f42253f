// Shared pieces of the unit tests: a temporary home, scoped environment
// changes, stand-in programs placed first on PATH, and small file helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "common/sync_fixtures.hpp"

namespace qel::test {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable until released.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A temporary directory that QEL_HOME names until released.
class TempHome {
 public:
  TempHome();
  [[nodiscard]] const fs::path& path() const noexcept { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
};

// A directory of stand-in programs put first on PATH until released. A
// stand-in is a shell script; `real_git()` gives the path of the real git so
// that a stand-in can hand every command it does not break to it.
class StandIns {
 public:
  StandIns();
  // Writes an executable script named `name` with `body` after "#!/bin/sh".
  void add(const std::string& name, std::string_view body);
  // Writes a stand-in `git` that runs `before_real_git` (shell text, "$*"
  // holds the arguments) and then hands the call to the real git, unless
  // that text ends it first.
  void add_git(std::string_view before_real_git);
  [[nodiscard]] const fs::path& dir() const noexcept { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// How a git command in one of the library's own repositories appears in a
// log of command lines: "-C <dir>", the settings that keep the user's hooks
// and signing out, then `args`.
[[nodiscard]] std::string private_command(const fs::path& dir, std::string_view args);

// The absolute path of the git found on PATH before any stand-in.
[[nodiscard]] const std::string& real_git();

// The whole content of a file, or "<missing>" when it cannot be read.
[[nodiscard]] std::string read_text(const fs::path& path);
// Creates or replaces a file with `content`, creating its directory.
void write_text(const fs::path& path, std::string_view content);
// Creates or replaces an executable shell script: "#!/bin/sh", then `body`.
void write_script(const fs::path& path, std::string_view body);

// The names in `dir`, sorted, so a test can see what was created there.
[[nodiscard]] std::vector<std::string> names_in(const fs::path& dir);

// Runs `git args...` in `dir` and returns its trimmed standard output; the
// test fails when git exits non-zero.
std::string git_ok(const fs::path& dir, const std::vector<std::string>& args);

// Runs `command` in a POSIX shell, as a user who pastes it; its exit
// status, or -1 when the shell cannot be run.
int run_in_shell(const std::string& command);

// `worktree` as the library checks it before git runs there; the test fails
// when it is not linked to the tracked repository of the home.
[[nodiscard]] LinkedWorktree linked(const fs::path& worktree);

}  // namespace qel::test
