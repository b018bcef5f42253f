// The user's opt-in to sync and opt-out, and pointing the tracked
// repository's "origin" at the remote they chose.
#include "qel/sync.hpp"

#include <chrono>

#include "common/sync/worktree_git.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kRemoteConfigLimit = 5s;

// Points origin of the repository at `repository` (the bare repository, whose
// configuration every worktree shares) at `url`. The stored URL is read
// from the configuration as written: `git remote get-url` would apply the
// user's url.*.insteadOf rules to it.
EnableReport point_origin(const std::filesystem::path& repository, std::string_view url) {
  auto current = sync::run_in_worktree(repository, {"config", "--get", "remote.origin.url"}, kRemoteConfigLimit);
  if (current && *current == url) return {OriginChange::Unchanged, {}};
  auto changed = current ? sync::run_in_worktree(repository, {"remote", "set-url", "origin", url}, kRemoteConfigLimit)
                         : sync::run_in_worktree(repository, {"remote", "add", "origin", url}, kRemoteConfigLimit);
  if (!changed) return {OriginChange::Failed, to_string(changed.error())};
  if (current) return {OriginChange::Repointed, *current};
  return {OriginChange::Added, {}};
}

}  // namespace

std::expected<EnableReport, std::error_code> enable_sync(std::string_view remote_url) {
  if (remote_url.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Enabled;
  settings.remote_url = std::string(remote_url);
  // A fresh start: the failures were the old remote's (or were fixed).
  settings.consecutive_failures = 0;
  settings.last_failure_ts.reset();
  settings.last_failure_reason.reset();
  settings.next_retry_after_ts.reset();
  if (const std::error_code error = save_sync_settings(settings)) return std::unexpected(error);
  const std::filesystem::path seed = seed_path();
  if (!entry_exists(seed / "HEAD")) return EnableReport{OriginChange::NoRepository, {}};
  return point_origin(seed, remote_url);
}

std::error_code disable_sync() {
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Declined;
  return save_sync_settings(settings);
}

}  // namespace qel
