#include "common/sync/wire.hpp"

#include "common/sync/worktree_git.hpp"
#include "qel/sync_settings.hpp"

namespace qel {
namespace {

// Removes refs/remotes/origin/* (with their reflogs) in one transaction.
std::expected<void, GitError> drop_origin_refs(const std::filesystem::path& dir) {
  auto listed = sync::run_in_worktree(dir, {"for-each-ref", "--format=delete %(refname)", "refs/remotes/origin/"},
                                      sync::kRemoteConfigLimit);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return {};
  auto dropped = sync::run_in_worktree(dir, {"update-ref", "--stdin"}, sync::kRemoteConfigLimit, *listed + "\n");
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

OriginPointing failed(const GitError& error) { return {OriginChange::Failed, to_string(error)}; }

}  // namespace

OriginPointing point_origin(const std::filesystem::path& dir, std::string_view url) {
  // The URL as written in the configuration: `git remote get-url` would
  // apply the user's url.*.insteadOf rules to it.
  auto current = sync::run_in_worktree(dir, {"config", "--get", "remote.origin.url"}, sync::kRemoteConfigLimit);
  // git config says nothing and exits with 1 when there is no such key.
  const bool missing = !current && current.error().kind == GitError::Kind::NonZero &&
                       platform::trim(current.error().stderr_text).empty();
  if (!current && !missing) return failed(current.error());
  if (current && *current == url) return {OriginChange::Unchanged, {}};
  if (auto dropped = drop_origin_refs(dir); !dropped) return failed(dropped.error());
  auto changed = missing ? sync::run_in_worktree(dir, {"remote", "add", "--", "origin", url}, sync::kRemoteConfigLimit)
                         : sync::run_in_worktree(dir, {"remote", "set-url", "--", "origin", url}, sync::kRemoteConfigLimit);
  if (!changed) return failed(changed.error());
  if (missing) return {OriginChange::Added, {}};
  return {OriginChange::Repointed, *std::move(current)};
}

void undo_pointing(const std::filesystem::path& dir, const OriginPointing& pointing) {
  if (pointing.change == OriginChange::Added) {
    (void)sync::run_in_worktree(dir, {"remote", "remove", "origin"}, sync::kRemoteConfigLimit);
  } else if (pointing.change == OriginChange::Repointed) {
    (void)sync::run_in_worktree(dir, {"remote", "set-url", "--", "origin", pointing.detail}, sync::kRemoteConfigLimit);
  }
}

void wire_origin(const std::filesystem::path& worktree) {
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || !settings.remote_url) return;
  (void)point_origin(worktree, *settings.remote_url);
}

}  // namespace qel
