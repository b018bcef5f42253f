// The tracked repository: one bare repository ("seed") with one linked
// worktree and branch per agent or project, payload commits stamped with
// their work context and synced to the remote, and the agent's info record.
// The bootstrap also imports agents kept in an older flat layout.
//
//   auto worktree = qel::ensure_agent_worktree("tolvo");
//   // ... write files into *worktree ...
//   auto done = qel::commit_agent_payload("tolvo", {"notes.md"}, "update notes");
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/agent_info.hpp"
#include "qel/export.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

enum class TrackedKind { Agent, Project };

// Creates and seeds the bare repository the first time; later calls prune
// stale worktree records. Either way then migrates the older flat layout.
// Result: the bare repository's path.
[[nodiscard]] QEL_EXPORT std::expected<std::filesystem::path, TrackedError> bootstrap_tracked_repo();

// Ids are non-empty and made of ASCII letters, digits, '_' and '-'.
[[nodiscard]] QEL_EXPORT bool is_valid_id(std::string_view id) noexcept;

// The worktree of an agent or project, created on its branch ("a-" or "p-"
// and the id) from main when missing. Result: the worktree path.
[[nodiscard]] QEL_EXPORT std::expected<std::filesystem::path, TrackedError> ensure_worktree(TrackedKind kind,
                                                                                            std::string_view id);
// The agent's worktree, then wired to the sync remote.
[[nodiscard]] QEL_EXPORT std::expected<std::filesystem::path, TrackedError> ensure_agent_worktree(std::string_view id);

// A path as messages show it: forward slashes, no leading "//?/".
[[nodiscard]] QEL_EXPORT std::string display_path(const std::filesystem::path& path);

// Stages `files` (paths relative to the worktree) one by one and commits
// everything staged, with the work-context stamp after the message. Each git
// command is bounded by `limit`. While sync is enabled, the files of an
// agent's worktree are first scanned for secrets (qel/secret_guard.hpp): a
// file that holds one fails the call with SecretFound before anything is
// staged.
[[nodiscard]] QEL_EXPORT std::expected<void, TrackedError> commit_in_worktree(const std::filesystem::path& worktree,
                                                                              const std::vector<std::string>& files,
                                                                              std::string_view message,
                                                                              std::chrono::nanoseconds limit);
// The same in the agent's worktree, which is ensured first.
[[nodiscard]] QEL_EXPORT std::expected<void, TrackedError> commit_agent_files(std::string_view agent_id,
                                                                              const std::vector<std::string>& files,
                                                                              std::string_view message,
                                                                              std::chrono::nanoseconds limit);
// A payload commit (500 ms per git command), then the post-commit sync.
[[nodiscard]] QEL_EXPORT std::expected<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                                                const std::vector<std::string>& files,
                                                                                std::string_view message);

// The agent's info record, read from info.json in its worktree (see
// `parse_agent_info`). Nothing when the id is not valid, or the file is
// missing, unreadable or not a record.
[[nodiscard]] QEL_EXPORT std::optional<TrackedAgentInfo> read_agent_info(std::string_view agent_id);

}  // namespace qel
