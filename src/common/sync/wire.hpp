// Remote wiring: the remote "origin" of the tracked repository (whose
// configuration every worktree shares) points at the sync settings'
// remote_url, so that the settings are the one truth about where agent
// commits go.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qel/git_error.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

struct OriginPointing {
  OriginChange change = OriginChange::Unchanged;
  // Repointed: the URL origin had before. Failed: git's error, as shown.
  std::string detail;
};

// The URL origin of the repository at `dir` has, as written in its
// configuration (`git remote get-url` would apply the user's url.*.insteadOf
// rules to it); nothing when there is no origin.
[[nodiscard]] std::expected<std::optional<std::string>, GitError> origin_url(const std::filesystem::path& dir);

// Makes origin of the repository at `dir` (the bare repository or any of
// its worktrees) point at `url`: adds it, or re-points it when it names
// another URL. When origin changes, what git remembers of the remote it
// named, its remote-tracking branches (refs/remotes/origin/*), is dropped
// first, so nothing read from them speaks of another remote than origin's.
// The URL goes to git after "--": it is never read as an option.
[[nodiscard]] OriginPointing point_origin(const std::filesystem::path& dir, std::string_view url);

// Undoes what `pointing` did to origin of the repository at `dir`: origin
// points at the URL it had again, or is removed when it was added. The
// remote-tracking branches it dropped stay dropped (the next fetch or push
// brings them back). Failures are not reported.
void undo_pointing(const std::filesystem::path& dir, const OriginPointing& pointing);

// Points origin at remote_url (point_origin) when sync is enabled with one.
// Reports nothing and prints nothing: wiring never fails the operation that
// asked for it, and the next one tries again.
void wire_origin(const std::filesystem::path& worktree);
// The same for a caller that has loaded the sync settings already.
void wire_origin(const std::filesystem::path& worktree, const SyncSettings& settings);
// The same for the bare repository `seed`: when its configuration file
// plainly names remote_url for origin (files::origin_url_setting), no git
// runs.
void wire_seed_origin(const std::filesystem::path& seed, const SyncSettings& settings);

}  // namespace qel
