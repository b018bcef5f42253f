#include "common/sync/retry_rules.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/platform/clock.hpp"

namespace qel {

bool is_remote_missing(std::string_view stderr_text) noexcept {
  return stderr_text.find("404") != std::string_view::npos ||
         stderr_text.find("Repository not found") != std::string_view::npos ||
         stderr_text.find("remote: Repository") != std::string_view::npos;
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

}  // namespace qel
