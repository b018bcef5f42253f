// How the sync stands, from the sync record and the clock.
#include "qel/sync.hpp"

#include <chrono>

#include "common/platform/clock.hpp"
#include "common/sync/retry_rules.hpp"

namespace qel {

std::string_view to_string(SyncHealth health) noexcept {
  switch (health) {
    case SyncHealth::Off: return "off";
    case SyncHealth::Healthy: return "healthy";
    case SyncHealth::BackingOff: return "backing-off";
    case SyncHealth::RetryDue: return "retry-due";
    case SyncHealth::Failing: return "failing";
  }
  return "off";
}

SyncStatus sync_status(const SyncSettings& settings) {
  if (settings.state == SyncState::Failing) return {SyncHealth::Failing, std::nullopt};
  if (settings.state != SyncState::Enabled) return {SyncHealth::Off, std::nullopt};
  if (backing_off(settings, now_stamp())) {
    // A stamp the library did not write may not read; the back-off holds
    // all the same, for a time nobody can say.
    return {SyncHealth::BackingOff, seconds_until(*settings.next_retry_after_ts)};
  }
  if (settings.consecutive_failures > 0) return {SyncHealth::RetryDue, std::nullopt};
  return {SyncHealth::Healthy, std::nullopt};
}

std::optional<std::int64_t> stamp_seconds(std::string_view stamp) {
  return parse_rfc3339(stamp).transform([](Seconds time) { return time.time_since_epoch().count(); });
}

std::optional<std::int64_t> seconds_until(std::string_view stamp) {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return stamp_seconds(stamp).transform([&](std::int64_t at) { return at - now.time_since_epoch().count(); });
}

}  // namespace qel
