// Remote wiring: gives the repository behind an agent worktree the remote
// "origin" at the configured remote_url, when the user has enabled sync.
#pragma once

#include <filesystem>

#include "qel/sync_settings.hpp"

namespace qel {

// Adds "origin" pointing at remote_url unless the repository already has a
// remote of that name (an existing "origin" is never re-pointed). Does
// nothing unless sync is enabled with a remote_url. Reports nothing and
// prints nothing: wiring never fails the operation that asked for it.
void wire_origin(const std::filesystem::path& worktree);
// The same for a caller that has loaded the sync settings already.
void wire_origin(const std::filesystem::path& worktree, const SyncSettings& settings);

}  // namespace qel
