// Fixtures of the scenario program: a probe for git, a guard that points
// QEL_HOME at a temporary home and restores it, git runs in a directory, the
// bare repository that plays the remote, and the process-wide test lock.
// They start git themselves, without the library's runner and without a
// time limit. A failed fixture step throws ScenarioFailure with its message.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// A failed scenario step; the message is what the runner reports.
class ScenarioFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Holds the process-wide named test lock for a list of keys until released.
class TestLock {
 public:
  explicit TestLock(const std::vector<std::string>& keys);

 private:
  std::vector<std::unique_lock<std::mutex>> held_;
};

// True when `git --version` could be started and exited with status 0.
[[nodiscard]] bool git_available();

// Points QEL_HOME at a directory until released, then restores the value it
// had (or removes the variable when it had none or a non-Unicode one).
class HomeOverride {
 public:
  explicit HomeOverride(std::optional<std::string> previous) : previous_(std::move(previous)) {}
  HomeOverride(HomeOverride&& other) noexcept;
  HomeOverride& operator=(HomeOverride&&) = delete;
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;
  // A failure to restore the variable fails the running test.
  ~HomeOverride();

 private:
  std::optional<std::string> previous_;
  bool active_ = true;
};

[[nodiscard]] HomeOverride override_home(const std::filesystem::path& path);

// A git process result: exit status, whole standard output and error.
struct GitRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `git -C dir args...` with standard input at end of file.
[[nodiscard]] GitRun git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Creates a bare repository at `path` (initial branch main when git knows
// --initial-branch).
void init_bare_remote(const std::filesystem::path& path);

// A new, uniquely named directory in the system's temporary directory,
// removed with everything in it when released.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// `bytes` as UTF-8 text, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string text_of(std::string_view bytes);

}  // namespace qel::test
