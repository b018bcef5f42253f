// GitError: why one run of git failed. Tracked-repository operations turn
// it into a TrackedError; post-commit sync turns it into the reason text of
// the sync record.
//
// Defined in src/common/git/runner.cpp, beside run_git.
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "qel/export.hpp"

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
[[nodiscard]] QEL_EXPORT std::string to_string(const GitError& error);
// SpawnFailed, Timeout, NonZero("..."), Io(...).
[[nodiscard]] QEL_EXPORT std::string debug_string(const GitError& error);

}  // namespace qel
