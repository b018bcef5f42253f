// TrackedError: the failure of a tracked-repository operation, with one
// variant per failure class, a display text and a debug text.
//
// Defined in src/common/tracked/error.cpp, quote and printable with them
// (the display texts are made with them).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "qel/export.hpp"
#include "qel/secrets.hpp"

namespace qel {

struct TrackedError {
  enum class Kind {
    GitUnavailable,  // git could not be started
    GitFailed,       // payload: git's error text, or "git timed out"
    Io,              // payload: `io`
    InvalidId,       // payload: the rejected id
    WorktreeFailed,  // payload: git's error text or a time-out text
    InvalidTrigger,  // payload: the rejected trigger name
    Busy,            // payload: what another process kept busy, and for how long
    SecretFound,     // payload: `secret`, where the secret is (see qel/secret_guard.hpp)
    NotCommittable,  // payload: the listed path that cannot be committed, and why
    PathOutside,     // payload: the listed path, which lies outside the worktree
  };

  Kind kind = Kind::GitUnavailable;
  std::string text;
  std::error_code io;
  SecretFinding secret;

  static TrackedError git_unavailable() { return {Kind::GitUnavailable, {}, {}}; }
  static TrackedError git_failed(std::string text) { return {Kind::GitFailed, std::move(text), {}}; }
  static TrackedError io_error(std::error_code error) { return {Kind::Io, {}, error}; }
  static TrackedError invalid_id(std::string id) { return {Kind::InvalidId, std::move(id), {}}; }
  static TrackedError worktree_failed(std::string text) { return {Kind::WorktreeFailed, std::move(text), {}}; }
  static TrackedError invalid_trigger(std::string name) { return {Kind::InvalidTrigger, std::move(name), {}}; }
  static TrackedError busy(std::string text) { return {Kind::Busy, std::move(text), {}}; }
  static TrackedError secret_found(SecretFinding secret) { return {Kind::SecretFound, {}, {}, std::move(secret)}; }
  static TrackedError not_committable(std::string text) { return {Kind::NotCommittable, std::move(text), {}}; }
  static TrackedError path_outside(std::string path) { return {Kind::PathOutside, std::move(path), {}}; }

  friend bool operator==(const TrackedError&, const TrackedError&) = default;
};

// The display text, e.g. "git unavailable — tracked-dir not versioned", or
// "secret found: daemon.log, line 3: GitHub token; nothing was committed
// (sync is on: ...)".
[[nodiscard]] QEL_EXPORT std::string to_string(const TrackedError& error);
// The debug text, e.g. WorktreeFailed("worktree add timed out").
[[nodiscard]] QEL_EXPORT std::string debug_string(const TrackedError& error);
// `text` between double quotes, with quotes, backslashes and non-printable
// characters escaped.
[[nodiscard]] QEL_EXPORT std::string quote(std::string_view text);
// `text` from outside (git's messages, commit subjects, a server's answer)
// as it may be written to a terminal, on one line: each line break becomes
// a space, and every other character `quote` escapes but the tab is escaped
// the same way ("\u{1b}"), so the text cannot move the cursor, set the
// window title or clear the screen. Invalid UTF-8 shows as U+FFFD.
[[nodiscard]] QEL_EXPORT std::string printable(std::string_view text);

}  // namespace qel
