// The user's opt-in to sync and opt-out, and pointing the tracked
// repository's "origin" at the remote they chose.
#include "qel/sync.hpp"

#include "common/git/seed_query.hpp"
#include "common/owlery/existing_seed.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/worktree_git.hpp"

namespace qel {
namespace {

// Points origin of the repository at `repository` (the bare repository, whose
// configuration every worktree shares) at `url`. The stored URL is read
// from the configuration as written: `git remote get-url` would apply the
// user's url.*.insteadOf rules to it.
EnableReport point_origin(const std::filesystem::path& repository, std::string_view url) {
  auto current = sync::run_in_worktree(repository, {"config", "--get", "remote.origin.url"}, sync::kRemoteConfigLimit);
  if (current && *current == url) return {OriginChange::Unchanged, {}};
  // The URL may carry credentials: only the owner may read where it is kept.
  if (const std::error_code error = keep_config_private(repository)) return {OriginChange::Failed, error.message()};
  auto changed = current ? sync::run_in_worktree(repository, {"remote", "set-url", "origin", url}, sync::kRemoteConfigLimit)
                         : sync::run_in_worktree(repository, {"remote", "add", "origin", url}, sync::kRemoteConfigLimit);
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
  clear_failures(settings);
  if (const std::error_code error = save_sync_settings(settings)) return std::unexpected(error);
  const auto seed = existing_seed();
  if (!seed) return EnableReport{OriginChange::NoRepository, {}};
  return point_origin(*seed, remote_url);
}

std::error_code disable_sync() {
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Declined;
  return save_sync_settings(settings);
}

}  // namespace qel
