// What a push would add to the remote is scanned before it leaves: every
// commit of the branch the remote's branches lack (made while sync was off,
// brought back by a replay, or holding files something else staged), its
// message, and each object it brings, a file's path and content or a link's
// target. The payload commit's guard (tracked/payload_guard.hpp) sees only
// the files a commit lists; this sees everything the push would send.
//
//   if (auto held = qel::sync::hold_back_secrets(branch, worktree, limit); !held) return held;
//
// Objects found clean are remembered by id in the tracked repository
// ("qel-scanned-objects" beside its config), so a push costs a scan of its
// new objects only. The file is a cache: losing it costs one scan again.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/git_error.hpp"
#include "qel/secrets.hpp"

namespace qel::sync {

// A secret a push would have sent, and where.
struct OutgoingSecret {
  SecretFinding finding;
  std::string commit;  // the commit whose message holds it; empty for a file
  friend bool operator==(const OutgoingSecret&, const OutgoingSecret&) = default;
};

// The first secret in what pushing `branch` from `worktree` would add to
// the remote, unless the secret guard is off; paths the guard allows for
// the branch's agent are passed over. Errors: git's, when it cannot list or
// read the objects within `limit` per run.
[[nodiscard]] std::expected<std::optional<OutgoingSecret>, GitError> first_outgoing_secret(
    std::string_view branch, const std::filesystem::path& worktree, std::chrono::nanoseconds limit);

// Where the secret is, in words: "daemon.log, line 2: GitHub token", "the
// message of commit 8728dbe67c, line 1: GitHub token". Never the secret.
[[nodiscard]] std::string secret_place(const OutgoingSecret& secret);

// What takes a secret out of the commits not on the remote, in words.
inline constexpr std::string_view kOutgoingSecretFix =
    "take the secret out, rewrite the commits not on the remote (qel doctor shows how), or allow the path in the "
    "\"secret_guard\" member of settings.json";

// The refusal in words: "secret found before the push: daemon.log, line 2:
// GitHub token; nothing of a-tolvo was pushed: take the secret out, ...".
[[nodiscard]] std::string to_string(const OutgoingSecret& secret, std::string_view branch);

// For each agent's branch in the tracked repository at `seed` whose commits
// not on the remote hold a secret: what a sync would refuse to push, in
// words ("a-tolvo holds a secret in commits not on the remote: daemon.log,
// line 2: GitHub token; a sync will not push them: take ..."). Empty when
// none does, or when git cannot tell within `limit` per run.
[[nodiscard]] std::vector<std::string> secrets_held_back(const std::filesystem::path& seed,
                                                         std::chrono::nanoseconds limit);

// Nothing when the push of `branch` may go; otherwise the refusal, as a
// failure of the sync (an error of git's, when the scan could not run).
[[nodiscard]] std::expected<void, GitError> hold_back_secrets(std::string_view branch,
                                                              const std::filesystem::path& worktree,
                                                              std::chrono::nanoseconds limit);

}  // namespace qel::sync
