#include "qel/tracked_error.hpp"

#include <atomic>
#include <cstdint>
#include <sstream>
#include <utility>

#include "common/platform/diagnostics.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/git_failure.hpp"

namespace qel {
namespace {

// Set once the git-unavailable warning has been written; never reset, so
// the warning appears at most once per process.
std::atomic<bool> git_unavailable_warned{false};

void warn_git_unavailable_once() {
  if (git_unavailable_warned.exchange(true)) return;
  diagnostics::warn("WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still functional)");
}

// Characters that would be invisible or break the line when shown as they
// are: controls, line and paragraph separators, format characters (zero
// width, bidirectional controls, byte-order mark), private-use characters
// and noncharacters.
bool is_printable(char32_t c) noexcept {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xF0000) return false;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

enum class Escape {
  Quoted,   // between double quotes: quotes and backslashes escaped too, line breaks as \n and \r
  OneLine,  // running text on one line: line breaks as spaces, tabs kept
};

// `text` with every character that is not printable written as an escape
// ("\u{1b}"), in the form `how` asks for. Text from outside (an id, git's
// output, a commit subject) may hold any bytes; invalid sequences show as
// U+FFFD.
std::string escaped(std::string_view text, Escape how) {
  const std::string valid = platform::decode_lossy(text);
  std::string out;
  for (std::string_view rest = valid; !rest.empty();) {
    const auto [c, length] = platform::first_scalar(rest);
    if (how == Escape::Quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += how == Escape::Quoted ? "\\t" : "\t";
    } else if (c == '\r' || c == '\n') {
      if (how == Escape::OneLine) {
        out += ' ';
      } else {
        out += c == '\r' ? "\\r" : "\\n";
      }
    } else if (!is_printable(c)) {
      std::ostringstream escape;
      escape << "\\u{" << std::hex << static_cast<std::uint32_t>(c) << '}';
      out += escape.str();
    } else {
      out += rest.substr(0, length);
    }
    rest.remove_prefix(length);
  }
  return out;
}

std::string io_debug(std::error_code error) {
  std::ostringstream code;
  code << error;  // "category:value", the error code's own stream form
  return code.str() + " " + qel::quote(error.message());
}

}  // namespace

TrackedError tracked_error_from(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: warn_git_unavailable_once(); return TrackedError::git_unavailable();
    case GitError::Kind::Timeout: return TrackedError::git_failed("git timed out");
    case GitError::Kind::NonZero: return TrackedError::git_failed(error.stderr_text);
    case GitError::Kind::Io: return TrackedError::io_error(error.io);
  }
  return TrackedError::git_failed(to_string(error));
}

std::string quote(std::string_view text) { return "\"" + escaped(text, Escape::Quoted) + "\""; }

std::string printable(std::string_view text) { return escaped(text, Escape::OneLine); }

std::string to_string(const TrackedError& error) {
  using Kind = TrackedError::Kind;
  switch (error.kind) {
    case Kind::GitUnavailable: return "git unavailable \u2014 tracked-dir not versioned";
    case Kind::GitFailed: return "git failed: " + error.text;
    case Kind::Io: return "io error: " + error.io.message();
    case Kind::InvalidId: return "invalid id: " + qel::quote(error.text) + " (must match [A-Za-z0-9_-]+)";
    case Kind::WorktreeFailed: return "worktree add failed: " + error.text;
    case Kind::InvalidTrigger:
      return "invalid trigger: " + qel::quote(error.text) + " (must be one of boot|pulse|commune|signoff)";
    case Kind::Busy: return "busy: " + error.text;
    case Kind::SecretFound:
      return "secret found: " + printable(error.secret.file) + ", line " + std::to_string(error.secret.line) + ": " +
             std::string(to_string(error.secret.kind)) +
             "; nothing was committed (sync is on and would push it): take the secret out of the file, or allow "
             "the path in the \"secret_guard\" member of settings.json";
    case Kind::NotCommittable: return "cannot commit: " + error.text + "; nothing was committed";
    case Kind::PathOutside: return "path outside the worktree: " + qel::quote(error.text) + "; nothing was committed";
  }
  return "tracked error";
}

std::string debug_string(const TrackedError& error) {
  using Kind = TrackedError::Kind;
  switch (error.kind) {
    case Kind::GitUnavailable: return "GitUnavailable";
    case Kind::GitFailed: return "GitFailed(" + qel::quote(error.text) + ")";
    case Kind::Io: return "Io(" + io_debug(error.io) + ")";
    case Kind::InvalidId: return "InvalidId(" + qel::quote(error.text) + ")";
    case Kind::WorktreeFailed: return "WorktreeFailed(" + qel::quote(error.text) + ")";
    case Kind::InvalidTrigger: return "InvalidTrigger(" + qel::quote(error.text) + ")";
    case Kind::Busy: return "Busy(" + qel::quote(error.text) + ")";
    case Kind::SecretFound:
      return "SecretFound(" + qel::quote(error.secret.file) + ", " + std::to_string(error.secret.line) + ", " +
             qel::quote(to_string(error.secret.kind)) + ")";
    case Kind::NotCommittable: return "NotCommittable(" + qel::quote(error.text) + ")";
    case Kind::PathOutside: return "PathOutside(" + qel::quote(error.text) + ")";
  }
  return "TrackedError";
}

}  // namespace qel
