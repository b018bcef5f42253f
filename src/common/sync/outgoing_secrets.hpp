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

// The refusal in words: "secret found before the push: the commit message
// of 8728dbe67c, line 2: GitHub token; nothing was pushed: ...". Never the
// secret itself.
[[nodiscard]] std::string to_string(const OutgoingSecret& secret, std::string_view branch);

// Nothing when the push of `branch` may go; otherwise the refusal, as a
// failure of the sync (an error of git's, when the scan could not run).
[[nodiscard]] std::expected<void, GitError> hold_back_secrets(std::string_view branch,
                                                              const std::filesystem::path& worktree,
                                                              std::chrono::nanoseconds limit);

}  // namespace qel::sync
