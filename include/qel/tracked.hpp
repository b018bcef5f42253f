// The tracked repository: one bare repository ("seed") with one linked
// worktree and branch per agent or project, payload commits stamped with
// their work context and synced to the remote, and the agent's info record.
// The bootstrap also imports agents kept in an older flat layout.
//
//   auto worktree = qel::ensure_agent_worktree("tolvo");
//   // ... write files into *worktree ...
//   auto done = qel::commit_agent_payload("tolvo", {"notes.md"}, "update notes");
//
// Defined in src/common/tracked/: bootstrap_tracked_repo in bootstrap.cpp;
// is_valid_id, display_path and the ensure_* calls in worktree.cpp; the
// commit_* calls and hold_agent_worktree in commit.cpp; read_agent_info in
// read_info.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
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
// From the first file staged to the commit it holds the agent's worktree
// (see HeldWorktree): the commit holds exactly the listed files, whatever
// other processes commit or sync meanwhile. Errors: Busy when another
// process kept the worktree held for 60 s.
[[nodiscard]] QEL_EXPORT std::expected<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                                                const std::vector<std::string>& files,
                                                                                std::string_view message);

// The agent's worktree, held for one caller: until the hold ends, no other
// process or thread stages or commits there, and no sync moves its branch
// or its files. A host that writes a file and commits it while another
// process may write or commit the same file holds the worktree across both,
// so its commit holds what it wrote:
//
//   auto held = qel::hold_agent_worktree("tolvo", std::chrono::seconds(10));
//   if (!held) return report(held.error());  // Kind::Busy when another holder kept it
//   write_file(held->path() / "notes.md", text);
//   auto done = std::move(*held).commit({"notes.md"}, "update notes");
//
// A hold ends when the object is destroyed or commits. While it is held,
// this process too waits for it: a payload commit of the same agent (other
// than through it) waits, and fails Busy after 60 s.
class QEL_EXPORT HeldWorktree {
 public:
  HeldWorktree(HeldWorktree&&) noexcept;
  HeldWorktree& operator=(HeldWorktree&&) noexcept;
  HeldWorktree(const HeldWorktree&) = delete;
  HeldWorktree& operator=(const HeldWorktree&) = delete;
  ~HeldWorktree();

  // The worktree's path. Not to be asked of a hold that was moved from or
  // has committed.
  [[nodiscard]] const std::filesystem::path& path() const noexcept;

  // A payload commit of `files` as commit_agent_payload makes it, while
  // held; then the hold ends, and after a successful commit the
  // post-commit sync runs.
  [[nodiscard]] std::expected<void, TrackedError> commit(const std::vector<std::string>& files,
                                                         std::string_view message) &&;

 private:
  struct State;
  explicit HeldWorktree(std::unique_ptr<State> state) noexcept;
  friend QEL_EXPORT std::expected<HeldWorktree, TrackedError> hold_agent_worktree(std::string_view agent_id,
                                                                                  std::chrono::milliseconds wait);
  std::unique_ptr<State> state_;
};

// Ensures the agent's worktree (as ensure_agent_worktree) and holds it,
// waiting at most `wait` while another process (or thread) holds it or
// commits there. Errors: those of ensure_agent_worktree; Busy when the wait
// ran out; Io when the lock file cannot be opened.
[[nodiscard]] QEL_EXPORT std::expected<HeldWorktree, TrackedError> hold_agent_worktree(std::string_view agent_id,
                                                                                       std::chrono::milliseconds wait);

// The agent's info record, read from info.json in its worktree (see
// `parse_agent_info`). Nothing when the id is not valid, or the file is
// missing, unreadable or not a record.
[[nodiscard]] QEL_EXPORT std::optional<TrackedAgentInfo> read_agent_info(std::string_view agent_id);

}  // namespace qel
