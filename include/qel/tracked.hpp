// The tracked repository: one bare repository ("seed") with one linked
// worktree and branch per agent or project, payload commits stamped with
// their work context and synced to the remote, the one-time seeding of an
// agent's info record, and the migration of the older flat layout.
//
//   auto worktree = qel::ensure_agent_worktree("tolvo");
//   // ... write files into *worktree ...
//   auto done = qel::commit_agent_payload("tolvo", {"notes.md"}, "update notes");
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/tracked_error.hpp"

namespace qel {

enum class TrackedKind { Agent, Project };

// Creates and seeds the bare repository the first time; later calls prune
// stale worktree records. Either way then migrates the older flat layout.
// Result: the bare repository's path.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> bootstrap_tracked_repo();

// Ids are non-empty and made of ASCII letters, digits, '_' and '-'.
[[nodiscard]] bool is_valid_id(std::string_view id) noexcept;

// The worktree of an agent or project, created on its branch ("a-" or "p-"
// and the id) from main when missing. Result: the worktree path.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> ensure_worktree(TrackedKind kind,
                                                                               std::string_view id);
// The agent's worktree, then wired to the sync remote.
[[nodiscard]] std::expected<std::filesystem::path, TrackedError> ensure_agent_worktree(std::string_view id);

// A path as messages show it: forward slashes, no leading "//?/".
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// Stages `files` (paths relative to the worktree) one by one and commits
// everything staged, with the work-context stamp after the message. Each git
// command is bounded by `limit`.
[[nodiscard]] std::expected<void, TrackedError> commit_in_worktree(const std::filesystem::path& worktree,
                                                                   const std::vector<std::string>& files,
                                                                   std::string_view message,
                                                                   std::chrono::nanoseconds limit);
// The same in the agent's worktree, which is ensured first.
[[nodiscard]] std::expected<void, TrackedError> commit_agent_files(std::string_view agent_id,
                                                                   const std::vector<std::string>& files,
                                                                   std::string_view message,
                                                                   std::chrono::nanoseconds limit);
// A payload commit (500 ms per git command), then the post-commit sync.
[[nodiscard]] std::expected<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                                     const std::vector<std::string>& files,
                                                                     std::string_view message);

// Writes the agent's info.json once, from the older owlery info file. True
// when this call wrote it.
bool seed_agent_info(std::string_view agent_id);

// Moves agents kept flat in the tracked root into their worktrees and
// commits them. Result: how many agents were committed.
[[nodiscard]] std::expected<std::size_t, TrackedError> migrate_legacy_layout(bool orphan_recovery);

}  // namespace qel
