/*
 * Brings origin's URL in a repository's configuration in line with a wanted one. point_origin does
 * the work: it reads the current URL, drops the old tracking refs, then adds or re-points the
 * remote, and stops at the first git error. Its result holds what undo_pointing needs to go back.
 * The wiring functions call it only when sync is enabled with a URL, and discard its result.
 */
#include "common/sync/wire.hpp"

#include "common/git/git_words.hpp"
#include "common/git/repo_files.hpp"
#include "common/sync/worktree_git.hpp"

namespace qel {
namespace {

// Removes refs/remotes/origin/* (with their reflogs) in one transaction.
std::expected<void, GitError> drop_origin_refs(const std::filesystem::path& dir) {
  // The format makes each listed line a ready update-ref command, such as "delete
  // refs/remotes/origin/main".
  auto listed = sync::run_in_worktree(dir, {"for-each-ref", "--format=delete %(refname)", "refs/remotes/origin/"},
                                      sync::kRemoteConfigLimit);
  if (!listed) return std::unexpected(listed.error());
  // Without refs the input below would be a lone newline, which update-ref refuses as an empty
  // command.
  if (listed->empty()) return {};
  auto dropped = sync::run_in_worktree(dir, {"update-ref", "--stdin"}, sync::kRemoteConfigLimit, *listed + "\n");
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

OriginPointing failed(const GitError& error) { return {OriginChange::Failed, to_string(error)}; }

}  // namespace

std::expected<std::optional<std::string>, GitError> origin_url(const std::filesystem::path& dir) {
  auto url = sync::run_in_worktree(dir, {"config", "--get", "remote.origin.url"}, sync::kRemoteConfigLimit);
  if (url) return *std::move(url);
  // git config says nothing and exits with 1 when there is no such key.
  const GitError& error = url.error();
  if (failed_silently(error)) return std::nullopt;
  return std::unexpected(error);
}

OriginPointing point_origin(const std::filesystem::path& dir, std::string_view url) {
  const auto current = origin_url(dir);
  if (!current) return failed(current.error());
  // A missing origin compares unequal to every URL, even an empty one, and so goes on to be added.
  if (*current == url) return {OriginChange::Unchanged, {}};
  // Refs go before the URL changes: if this fails, the old URL still differs and the next call
  // retries. In the other order that call would report Unchanged and leave stale refs.
  if (auto dropped = drop_origin_refs(dir); !dropped) return failed(dropped.error());
  auto changed = *current
                     ? sync::run_in_worktree(dir, {"remote", "set-url", "--", "origin", url}, sync::kRemoteConfigLimit)
                     : sync::run_in_worktree(dir, {"remote", "add", "--", "origin", url}, sync::kRemoteConfigLimit);
  if (!changed) return failed(changed.error());
  if (!*current) return {OriginChange::Added, {}};
  return {OriginChange::Repointed, **current};
}

void undo_pointing(const std::filesystem::path& dir, const OriginPointing& pointing) {
  // Unchanged and Failed match neither branch, so no git runs for them.
  if (pointing.change == OriginChange::Added) {
    (void)sync::run_in_worktree(dir, {"remote", "remove", "origin"}, sync::kRemoteConfigLimit);
  } else if (pointing.change == OriginChange::Repointed) {
    (void)sync::run_in_worktree(dir, {"remote", "set-url", "--", "origin", pointing.detail}, sync::kRemoteConfigLimit);
  }
}

void wire_origin(const std::filesystem::path& worktree) { wire_origin(worktree, load_sync_settings()); }

void wire_origin(const std::filesystem::path& worktree, const SyncSettings& settings) {
  // With sync off, an existing origin stays as it is.
  if (settings.state != SyncState::Enabled || !settings.remote_url) return;
  (void)point_origin(worktree, *settings.remote_url);
}

void wire_seed_origin(const std::filesystem::path& seed, const SyncSettings& settings) {
  if (settings.state != SyncState::Enabled || !settings.remote_url) return;
  // Every payload commit asks; once origin points at the URL, the
  // configuration file says so without a git run.
  if (files::origin_url_setting(seed) == *settings.remote_url) return;
  (void)point_origin(seed, *settings.remote_url);
}

}  // namespace qel
