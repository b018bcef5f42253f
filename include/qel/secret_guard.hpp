// The secret guard: while sync is enabled, a payload commit scans the files
// it lists before it stages anything, and refuses one that holds a secret
// (qel/secrets.hpp) with TrackedError::Kind::SecretFound, leaving the file
// as it is; with sync off nothing leaves the machine and nothing is
// scanned. Its settings are the member "secret_guard" of settings.json,
// saved like the sync settings: every other member is kept.
//
//   "secret_guard": {"enabled": true, "allowed_paths": {"tolvo": ["notes/keys.md"]}}
//
// A push the remote refused for a secret (a hosting service's push
// protection) is kept in the sync record's last_failure_reason;
// `push_refusal` reads it back.
//
// The settings live in src/common/home/secret_guard.cpp, push_refusal and
// its words in src/common/sync/push_protection.cpp.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel/export.hpp"

namespace qel {

struct SecretGuardSettings {
  // Whether payload commits are scanned while sync is enabled.
  bool enabled = true;
  // Per agent id, paths of its worktree (relative to it, "/" between parts)
  // that may hold a secret: a file, or a directory and everything in it.
  std::map<std::string, std::vector<std::string>> allowed_paths;
  friend bool operator==(const SecretGuardSettings&, const SecretGuardSettings&) = default;
};

// The stored settings. The default (enabled, no path allowed) when
// settings.json is missing or unreadable, has no "secret_guard" member, or
// holds one of another form than above: a setting that cannot be read
// leaves the guard on.
[[nodiscard]] QEL_EXPORT SecretGuardSettings load_secret_guard_settings();

// Stores `settings` as the member "secret_guard" of settings.json, the way
// save_sync_settings stores the sync record (atomically, readable by its
// owner only, every other member kept). Errors: as save_sync_settings.
[[nodiscard]] QEL_EXPORT std::error_code save_secret_guard_settings(const SecretGuardSettings& settings);

// Whether `settings` allow the file `path` (relative to the worktree) of
// the agent `agent_id` to hold a secret: the path or a directory above it is
// among the agent's allowed paths, both read as git reads a path ("./" and
// repeated "/" do not matter, "a/../b" is "b"; a path that leaves the
// worktree allows nothing and is allowed nowhere). The payload commit also
// resolves links among the directories of both before it asks.
[[nodiscard]] QEL_EXPORT bool allows_secret(const SecretGuardSettings& settings, std::string_view agent_id,
                                            std::string_view path);

// Where a hosting service said the secret is. What it did not say is empty
// (0 for the line).
struct RefusedSecret {
  std::string file;
  std::size_t line = 0;
  std::string commit;  // the commit id as the service gave it
  std::string kind;    // the service's name for it: "GitHub Personal Access Token"
  friend bool operator==(const RefusedSecret&, const RefusedSecret&) = default;
};

// A push the remote refused because it holds a secret.
struct PushRefusal {
  std::string branch;                    // the branch git says was refused; empty when it did not say
  std::string service;                   // whose push protection: "GitHub push protection", ...
  std::vector<RefusedSecret> locations;  // as many as the service named, up to five
  friend bool operator==(const PushRefusal&, const PushRefusal&) = default;
};

// The refusal a stored failure reason (the sync record's
// last_failure_reason) describes; nothing for any other reason.
[[nodiscard]] QEL_EXPORT std::optional<PushRefusal> push_refusal(std::string_view reason);

// The refusal in words: "the remote refused the push of a-tolvo for a secret
// (GitHub push protection): GitHub Personal Access Token in daemon.log,
// line 3 (commit 8728dbe67c)". Text from the remote is given as it came:
// show it through `printable`.
[[nodiscard]] QEL_EXPORT std::string to_string(const PushRefusal& refusal);

}  // namespace qel
