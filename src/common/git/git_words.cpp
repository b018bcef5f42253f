#include "common/git/git_words.hpp"

#include <string>

#include "common/platform/text.hpp"

namespace qel {
namespace {

bool holds(std::string_view text, std::string_view words) noexcept {
  return text.find(words) != std::string_view::npos;
}

// Whether `part` (text outside quotes) states the HTTP status 404 in the
// words of git and curl: "The requested URL returned error: 404", "HTTP 404"
// (git's "RPC failed; HTTP 404 curl 22 ..."), a status line "HTTP/1.1 404",
// or "404 Not Found".
bool states_http_404(std::string_view part) noexcept {
  const auto status_at = [part](std::size_t at) {
    return part.compare(at, 3, "404") == 0 && (at + 3 >= part.size() || part[at + 3] < '0' || part[at + 3] > '9');
  };
  if (holds(part, "404 Not Found")) return true;
  for (const std::string_view words : {std::string_view("returned error: "), std::string_view("HTTP ")}) {
    for (std::size_t at = part.find(words); at != std::string_view::npos; at = part.find(words, at + 1)) {
      if (status_at(at + words.size())) return true;
    }
  }
  for (std::size_t at = part.find("HTTP/"); at != std::string_view::npos; at = part.find("HTTP/", at + 1)) {
    const std::size_t space = part.find_first_not_of("0123456789.", at + 5);
    if (space != std::string_view::npos && space > at + 5 && part[space] == ' ' && status_at(space + 1)) return true;
  }
  return false;
}

// Whether a line of `text` states the HTTP status 404 outside the parts git
// puts between single quotes: the URLs and paths it names, whose digits and
// words say nothing about a status ("unable to access
// 'http://host/team-404/r.git/'"). A quote that is not closed on its line
// (an apostrophe, as in "Couldn't") does not start such a part.
bool says_http_404(std::string_view text) noexcept {
  while (!text.empty()) {
    std::string_view line = platform::take_line(text);
    for (;;) {
      const std::size_t open = line.find('\'');
      const std::size_t close = open == std::string_view::npos ? open : line.find('\'', open + 1);
      if (close == std::string_view::npos) {
        if (states_http_404(line)) return true;
        break;
      }
      if (states_http_404(line.substr(0, open))) return true;
      line.remove_prefix(close + 1);
    }
  }
  return false;
}

// Whether a line of `text` says "repository '<url>' not found", as git does
// for a repository that a smart HTTP server answers 404 for.
bool says_repository_not_found(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::string_view line = platform::take_line(text);
    const std::size_t named = line.find("repository '");
    if (named != std::string_view::npos && line.find("' not found", named) != std::string_view::npos) return true;
  }
  return false;
}

// `text` lower-cased as far as a search for ASCII words needs: the same
// matches as after full Unicode lower-casing. Only ASCII letters and the two
// characters whose lower case contains ASCII change: U+212A KELVIN SIGN
// becomes "k", U+0130 (capital I with dot above) becomes "i" and U+0307.
// Every other character lower-cases to non-ASCII text, which cannot take
// part in an ASCII match either way, so it is kept as it is. `text` must be
// valid UTF-8.
std::string lower_for_ascii_search(std::string_view text) {
  constexpr std::string_view kKelvin = "\u212A";
  constexpr std::string_view kCapitalIDot = "\u0130";
  std::string lower;
  lower.reserve(text.size());
  while (!text.empty()) {
    if (text.starts_with(kKelvin)) {
      lower += 'k';
      text.remove_prefix(kKelvin.size());
    } else if (text.starts_with(kCapitalIDot)) {
      lower += "i\u0307";
      text.remove_prefix(kCapitalIDot.size());
    } else {
      const char c = text.front();
      lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      text.remove_prefix(1);
    }
  }
  return lower;
}

}  // namespace

bool is_remote_missing(std::string_view stderr_text) noexcept {
  return holds(stderr_text, "Repository not found") || holds(stderr_text, "remote: Repository") ||
         says_http_404(stderr_text) || says_repository_not_found(stderr_text);
}

bool says_stalled(std::string_view stderr_text) noexcept {
  const auto says = [stderr_text](std::string_view words) { return holds(stderr_text, words); };
  return says("Operation too slow") || says("timed out during banner exchange") ||
         (says("Timeout, server ") && says(" not responding")) || says("Connection timed out");
}

bool says_fatal(std::string_view stderr_text) noexcept {
  return stderr_text.starts_with("fatal: ") || holds(stderr_text, "\nfatal: ");
}

bool behind_remote(const GitError& error) noexcept {
  if (error.kind != GitError::Kind::NonZero) return false;
  const auto says = [&error](std::string_view words) { return holds(error.stderr_text, words); };
  return (says("[rejected]") && (says("(fetch first)") || says("(non-fast-forward)"))) ||
         (says("[remote rejected]") && (says("but expected") || says("reference already exists")));
}

bool lacks_remote_branch(const GitError& error) noexcept {
  return error.kind == GitError::Kind::NonZero && holds(error.stderr_text, "couldn't find remote ref");
}

bool says_already_there(std::string_view stderr_text) {
  const std::string lower = lower_for_ascii_search(stderr_text);
  return holds(lower, "already exists") || holds(lower, "already used by worktree");
}

bool failed_silently(const GitError& error) noexcept {
  return error.kind == GitError::Kind::NonZero && platform::trim(error.stderr_text).empty();
}

std::optional<PushProtection> push_protection_of(std::string_view stderr_text) noexcept {
  const auto says = [stderr_text](std::string_view words) { return holds(stderr_text, words); };
  if ((says("GH013") && (says("Push cannot contain secrets") || says("GITHUB PUSH PROTECTION"))) ||
      says("GH009: Secrets detected")) {
    return PushProtection::GitHub;
  }
  if (says("PUSH BLOCKED: Secrets detected")) return PushProtection::GitLabSecrets;
  if (says("was prohibited by the pattern")) return PushProtection::GitLabRules;
  if (says("VS403654")) return PushProtection::Azure;
  return std::nullopt;
}

}  // namespace qel
