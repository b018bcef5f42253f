#include "common/sync/retry_rules.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/git/git_words.hpp"
#include "common/platform/clock.hpp"

namespace qel {

bool fails_every_agent(const GitError& error) noexcept {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed:
    case GitError::Kind::Timeout: return true;
    case GitError::Kind::Io: return false;
    case GitError::Kind::NonZero: break;
  }
  const std::string_view text = error.stderr_text;
  return is_remote_missing(text) || says_fatal(text);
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
