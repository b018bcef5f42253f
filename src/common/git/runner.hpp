// The one place where the library starts git: `run_git` runs `git` from PATH
// with an argument list, optional standard input and a time limit, and
// returns git's trimmed standard output or a `GitError` that says which of
// four things went wrong. What a failure means is the caller's business.
//
//   auto head = qel::run_git({"-C", repo, "rev-parse", "HEAD"}, std::nullopt, 500ms);
//   if (!head && head.error().kind == qel::GitError::Kind::Timeout) { ... }
//
// Callers that address a repository put "-C" and its directory first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform/process.hpp"

namespace qel {

struct GitError {
  enum class Kind {
    SpawnFailed,  // git could not be started (for example, not on PATH)
    Timeout,      // the time limit expired and git was terminated
    NonZero,      // git exited with a non-zero status; `stderr_text` holds its standard error
    Io,           // waiting for git or collecting its output failed; `io` holds the system error
  };

  Kind kind = Kind::SpawnFailed;
  std::string stderr_text;
  std::error_code io;

  static GitError spawn_failed() { return {Kind::SpawnFailed, {}, {}}; }
  static GitError timeout() { return {Kind::Timeout, {}, {}}; }
  static GitError non_zero(std::string stderr_text) { return {Kind::NonZero, std::move(stderr_text), {}}; }
  static GitError io_error(std::error_code error) { return {Kind::Io, {}, error}; }

  friend bool operator==(const GitError&, const GitError&) = default;
};

// "git could not be started", "git timed out", "git exited with an error: ...",
// "io error: ...".
[[nodiscard]] std::string to_string(const GitError& error);
// SpawnFailed, Timeout, NonZero("..."), Io(...).
[[nodiscard]] std::string debug_string(const GitError& error);

struct GitOptions {
  // For commands that talk to a remote: git must never wait on a person.
  // The child gets GIT_TERMINAL_PROMPT=0 and, on POSIX, no controlling
  // terminal, so a credential or ssh prompt fails at once instead of
  // blocking until the time limit.
  bool never_prompt = false;
};

// Runs git with `args`. `input`, when present, is written to git's standard
// input, which is then closed; when absent, standard input is the null
// device. The limit bounds the whole call: git is terminated when it expires
// and the call returns shortly after, even when a process git started keeps
// its output pipes open.
//
// The child runs in this process's working directory and environment, less
// git's repository-locating variables (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, ...): the library always names its repository with "-C",
// and a program started from a git hook must never write into the hook's
// repository.
//
// Result: standard output decoded as UTF-8 (invalid sequences become U+FFFD)
// and trimmed of white space, or the failure. Precedence when several apply:
// Io, then Timeout, then the exit status.
[[nodiscard]] std::expected<std::string, GitError> run_git(const std::vector<std::string>& args,
                                                           std::optional<std::string_view> input,
                                                           std::chrono::nanoseconds limit,
                                                           GitOptions options = {});

// A thread that terminates a process when a time limit expires before it is
// finished. Shared by `run_git` and the work-context queries.
class Watchdog {
 public:
  Watchdog(platform::ProcessId id, std::chrono::nanoseconds limit);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // A watchdog dropped without `finish` treats that as an expired limit:
  // it terminates the process, then its thread ends and is joined.
  ~Watchdog();

  // Tells the watchdog the process has ended and waits for its thread.
  void finish();
  // Whether the watchdog terminated the process. Meaningful after `finish`.
  [[nodiscard]] bool fired() const noexcept { return fired_.load(std::memory_order_relaxed); }

 private:
  enum class Signal { None, Done, Dropped };
  void watch(platform::ProcessId id, std::chrono::nanoseconds limit);
  void send(Signal signal);

  std::mutex mutex_;
  std::condition_variable wake_;
  Signal signal_ = Signal::None;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// Terminates the process with the given id (see platform::terminate_process).
inline void terminate_process(platform::ProcessId id) noexcept { platform::terminate_process(id); }

}  // namespace qel
