#include "common/sync/wire.hpp"

#include "common/sync/worktree_git.hpp"

namespace qel {
namespace {

// Whether `git remote` printed a line that is exactly "origin".
bool lists_origin(std::string_view listing) {
  while (!listing.empty()) {
    if (platform::trim(platform::take_line(listing)) == "origin") return true;
  }
  return false;
}

}  // namespace

void wire_origin(const std::filesystem::path& worktree) { wire_origin(worktree, load_sync_settings()); }

void wire_origin(const std::filesystem::path& worktree, const SyncSettings& settings) {
  if (settings.state != SyncState::Enabled || !settings.remote_url) return;
  // A listing that fails is no proof that "origin" exists: try to add it.
  auto listing = sync::run_in_worktree(worktree, {"remote"}, sync::kRemoteConfigLimit);
  if (listing && lists_origin(*listing)) return;
  // An addition that fails (a concurrent wiring won, the location is empty)
  // leaves the repository as it was; wiring never fails its caller.
  (void)sync::run_in_worktree(worktree, {"remote", "add", "origin", *settings.remote_url}, sync::kRemoteConfigLimit);
}

}  // namespace qel
