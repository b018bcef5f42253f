#include "common/sync/retry_rules.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/platform/clock.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

// Whether `part` (text outside quotes) states the HTTP status 404 in the
// words of git and curl: "The requested URL returned error: 404", "HTTP 404"
// (git's "RPC failed; HTTP 404 curl 22 ..."), a status line "HTTP/1.1 404",
// or "404 Not Found".
bool states_http_404(std::string_view part) noexcept {
  const auto status_at = [part](std::size_t at) {
    return part.compare(at, 3, "404") == 0 && (at + 3 >= part.size() || part[at + 3] < '0' || part[at + 3] > '9');
  };
  if (part.find("404 Not Found") != std::string_view::npos) return true;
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

}  // namespace

bool fails_every_agent(const GitError& error) noexcept {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed:
    case GitError::Kind::Timeout: return true;
    case GitError::Kind::Io: return false;
    case GitError::Kind::NonZero: break;
  }
  const std::string_view text = error.stderr_text;
  return is_remote_missing(text) || text.starts_with("fatal: ") || text.find("\nfatal: ") != std::string_view::npos;
}

bool is_remote_missing(std::string_view stderr_text) noexcept {
  return stderr_text.find("Repository not found") != std::string_view::npos ||
         stderr_text.find("remote: Repository") != std::string_view::npos || says_http_404(stderr_text) ||
         says_repository_not_found(stderr_text);
}

bool says_stalled(std::string_view stderr_text) noexcept {
  const auto says = [stderr_text](std::string_view words) { return stderr_text.find(words) != std::string_view::npos; };
  return says("Operation too slow") || says("timed out during banner exchange") ||
         (says("Timeout, server ") && says(" not responding")) || says("Connection timed out");
}

bool lost_race(const GitError& error) noexcept {
  if (error.kind != GitError::Kind::NonZero) return false;
  const std::string_view text = error.stderr_text;
  const auto says = [text](std::string_view words) { return text.find(words) != std::string_view::npos; };
  return (says("[rejected]") && says("(fetch first)")) ||
         (says("[remote rejected]") && (says("but expected") || says("reference already exists")));
}

std::int64_t retry_delay(std::uint32_t n) noexcept {
  constexpr std::array<std::int64_t, 6> kDelays{60, 300, 900, 3600, 21600, 86400};
  return kDelays[std::min<std::size_t>(n, kDelays.size() - 1)];
}

std::string next_retry_after(std::string_view now, std::int64_t delay_seconds) {
  const auto start = parse_rfc3339(now);
  if (!start) return std::string(now);
  // Beyond ten thousand years the stamp is clamped anyway; bounding the
  // delay keeps the addition from overflowing.
  constexpr std::int64_t kBound = 10'000LL * 366 * 86'400;
  return format_stamp(*start + std::chrono::seconds(std::clamp(delay_seconds, -kBound, kBound)));
}

bool backing_off(const SyncSettings& settings, std::string_view now) {
  return settings.next_retry_after_ts && now < *settings.next_retry_after_ts;
}

void clear_failures(SyncSettings& settings) {
  settings.consecutive_failures = 0;
  settings.last_failure_ts.reset();
  settings.last_failure_reason.reset();
  settings.next_retry_after_ts.reset();
}

}  // namespace qel
