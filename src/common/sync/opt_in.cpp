// The user's opt-in to sync and opt-out, and pointing the tracked
// repository's "origin" at the remote they chose.
#include "qel/sync.hpp"

#include "common/sync/post_commit.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/seed_query.hpp"

namespace qel {

std::expected<EnableReport, std::error_code> enable_sync(std::string_view remote_url) {
  if (remote_url.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Enabled;
  settings.remote_url = std::string(remote_url);
  // A fresh start: the failures were the old remote's (or were fixed).
  clear_failures(settings);
  if (const std::error_code error = save_sync_settings(settings)) return std::unexpected(error);
  const auto seed = existing_seed();
  if (!seed) return EnableReport{OriginChange::NoRepository, {}};
  const OriginPointing pointed = point_origin(*seed, remote_url);
  return EnableReport{pointed.change, pointed.detail};
}

std::error_code disable_sync() {
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Declined;
  return save_sync_settings(settings);
}

}  // namespace qel
