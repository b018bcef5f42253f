// The tracked repository as it stands, read without changing it: which
// agents and projects have worktrees, where each branch is against the sync
// remote as last fetched, and an agent's commits with their work context.
//
//   for (const std::string& id : qel::list_worktrees(qel::TrackedKind::Agent)) {
//     auto status = qel::worktree_status(qel::TrackedKind::Agent, id);
//     if (status && status->ahead > 0) { ... not on the remote yet ... }
//   }
//
// Defined in src/common/tracked/inspect.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"
#include "qel/settlement.hpp"
#include "qel/tracked.hpp"
#include "qel/tracked_error.hpp"
#include "qel/work_context.hpp"

namespace qel {

struct CommitSummary {
  std::string sha;      // the full commit id
  std::string time;     // the committer's time as a UTC stamp, "2026-05-01T09:59:00Z"
  std::string subject;  // the first paragraph of the message, on one line
  friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

// The ids of the worktrees of `kind` (entries under the tracked root's
// `agents` or `projects` that are valid ids and hold a `.git`), sorted.
[[nodiscard]] QEL_EXPORT std::vector<std::string> list_worktrees(TrackedKind kind);

// The ids of `kind` the tracked repository keeps, sorted: those with a
// worktree and those whose branch ("a-<id>", "p-<id>") outlived its worktree
// directory (deleted by hand).
[[nodiscard]] QEL_EXPORT std::vector<std::string> list_tracked(TrackedKind kind);

struct WorktreeStatus {
  std::string branch;  // "a-" or "p-" followed by the id
  std::filesystem::path path;
  // The worktree directory is gone (deleted by hand) while its branch keeps
  // the commits: the next commit, or a sync of the agent, makes it again.
  bool worktree_missing = false;
  // The branch's tip; nothing when the branch cannot be read.
  std::optional<CommitSummary> last_commit;
  // Commits on the branch that origin/<branch> lacks, as this machine last
  // reached the remote (the sync's last fetch or push). Nothing when that is
  // not known: this machine has not fetched from or pushed to the remote the
  // settings name since it was set (origin names another URL, or there is no
  // origin/<branch>), or the count cannot be read.
  std::optional<std::uint32_t> ahead;
  // Commits on origin/<branch> that the branch lacks, as this machine last
  // reached the remote: another machine's, which a sync of the agent brings
  // (`sync_agent`). Nothing when not known, as for `ahead`.
  std::optional<std::uint32_t> behind;
  // When the branch last reached the remote from this machine: the last
  // fetch or push that moved origin/<branch> (git's reflog of it), as a UTC
  // stamp. Nothing when not known, as for `ahead`.
  std::optional<std::string> last_reached;
  // A rebase is in progress in the worktree (see the post-commit sync).
  bool rebase_in_progress = false;
  // Stash entries that earlier versions of the sync made of uncommitted
  // files on this branch: made with the library's identity, "WIP on
  // <branch>: ...", and never applied again (`run_doctor` says how to bring
  // their files back). The sync no longer stashes.
  std::uint32_t sync_stashes = 0;
  // What the branch's recent syncs settled where both sides' versions of a
  // file could not be kept, oldest first.
  std::vector<Settlement> settlements;
  // Older versions of files, relative to the worktree, that a sync which
  // was interrupted had set aside and that were kept beside newer ones
  // written since ("<path>.local"), while they are there.
  std::vector<std::string> kept_beside;
};

// The state of one worktree. Git is asked in the bare repository, so a
// worktree whose administrative directory is gone still shows its branch.
// Errors: InvalidId.
[[nodiscard]] QEL_EXPORT std::expected<WorktreeStatus, TrackedError> worktree_status(TrackedKind kind,
                                                                                     std::string_view id);

struct AgentCommit {
  CommitSummary commit;
  std::optional<WorkContext> context;  // the stamp; nothing for a commit without one (the seed commit)
};

// The newest `max_count` commits of the agent's branch, newest first. Empty
// when the repository or the branch does not exist. Errors: InvalidId, and
// git's failure (GitUnavailable, GitFailed, Io).
[[nodiscard]] QEL_EXPORT std::expected<std::vector<AgentCommit>, TrackedError> agent_log(std::string_view agent_id,
                                                                                         std::size_t max_count);

}  // namespace qel
