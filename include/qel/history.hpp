// An agent's files through time: a revision of the agent's branch named the
// way a person names it, a file as it was then, what changed between two
// revisions, and the restore that brings files back as a new payload
// commit. History is never rewritten: a restore is a commit like any other,
// synced like any other, and undone by restoring again.
//
//   auto was = qel::read_agent_file("tolvo", "~1", "notes.md");  // the bytes, or nothing: not there then
//   auto changed = qel::list_agent_changes("tolvo", {.from = "2026-05-04T09:00:00Z"});
//   auto restored = qel::restore_agent_files("tolvo", "~1", {"notes.md"});
//   if (!restored && restored.error().kind == qel::HistoryError::Kind::UncommittedChanges) {
//     ... restored.error().paths were changed since the last commit: commit them first ...
//   }
//
// Defined in src/common/tracked/history.cpp; revisions, times and paths
// are read in revision_text.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"
#include "qel/inspect.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

struct HistoryError {
  enum class Kind {
    InvalidId,           // payload: the rejected id
    NoBranch,            // payload: the id; the agent has no branch in the tracked repository
    NotARevision,        // payload: the text, which names no commit the way a revision does
    UnknownRevision,     // payload: the text; no commit of the agent's branch is named by it
    AmbiguousRevision,   // payload: the prefix, which begins more than one commit of the branch
    BeforeFirstCommit,   // payload: the time, older than the branch's first commit
    NotATime,            // payload: the text, which is no time of a form resolve_agent_revision reads
    OutsideWorktree,     // payload: the path, which is not one inside the worktree
    NotAFile,            // payload: the path, a directory at that revision
    UncommittedChanges,  // `paths`: files to be restored that were changed since the last commit
    NothingToRestore,    // payload: the revision; the files are already as they were then
    Tracked,             // `tracked`: the worktree, git or the commit failed
  };

  Kind kind = Kind::Tracked;
  std::string text;
  std::vector<std::string> paths;
  TrackedError tracked;

  friend bool operator==(const HistoryError&, const HistoryError&) = default;
};

// The display text, e.g. "not a revision: \"--upload-pack=x\" (a commit id of
// 4 or more hex digits, ~N or a time)", or "uncommitted changes in notes.md;
// nothing was restored (commit them first)".
[[nodiscard]] QEL_EXPORT std::string to_string(const HistoryError& error);

// The commit a revision names on the agent's branch ("a-<id>"), and only
// there, with its work context. A revision is one of:
// - a commit id, or a prefix of one of at least 4 hex digits, that begins
//   exactly one commit of the branch;
// - "~N": N commits before the branch's tip (following first parents), "~0"
//   being the tip;
// - a time: the newest commit (by its committer time) made at or before
//   it, in RFC 3339 ("2026-05-04T09:15:02Z", "2026-05-04T14:45:02+05:30") or
//   as `qel` shows times ("2026-05-04 14:45:02 +05:30", "2026-05-04 09:15:02
//   UTC").
// Anything else (empty text, an option, a range, a branch or other ref, a
// path) is NotARevision, refused before git sees it. Errors: InvalidId,
// NoBranch, NotARevision, UnknownRevision (also ~N past the first commit,
// and another agent's commit), AmbiguousRevision, BeforeFirstCommit,
// Tracked (git's failure).
[[nodiscard]] QEL_EXPORT std::expected<AgentCommit, HistoryError> resolve_agent_revision(std::string_view agent_id,
                                                                                         std::string_view revision);

// The content of a file of the agent as it was at `revision`: its bytes as
// committed, or nothing when the file was not there then. `path` is
// relative to the worktree, with "/" between its parts ("notes/today.md").
// Errors: those of resolve_agent_revision, OutsideWorktree (an absolute
// path, "..", empty), NotAFile (a directory then).
[[nodiscard]] QEL_EXPORT std::expected<std::optional<std::string>, HistoryError> read_agent_file(
    std::string_view agent_id, std::string_view revision, std::string_view path);

// Which two states of the agent's files to compare, as revisions (see
// resolve_agent_revision), and of which paths (relative to the worktree; a
// directory stands for the files under it; none: every file).
struct ChangeSpan {
  // The older state; nothing: the state before `to`'s commit (its first
  // parent's, nothing at all for the branch's first commit), so that the
  // span is that one commit's change.
  std::optional<std::string> from;
  // The newer state; nothing: the branch's tip.
  std::optional<std::string> to;
  std::vector<std::string> paths;
};

struct FileChange {
  enum class Kind { Added, Changed, Deleted };
  Kind kind = Kind::Changed;
  std::string path;  // relative to the worktree, "/" between its parts
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// The files that differ from `span.from` to `span.to`, in git's order of
// paths. Errors: those of resolve_agent_revision, OutsideWorktree.
[[nodiscard]] QEL_EXPORT std::expected<std::vector<FileChange>, HistoryError> list_agent_changes(
    std::string_view agent_id, const ChangeSpan& span);

// The text of the change, as a unified diff of the files git counts as
// text ("Binary files ... differ" for the others); with `colour`, coloured
// as git colours a diff on a terminal. Errors: as list_agent_changes.
[[nodiscard]] QEL_EXPORT std::expected<std::string, HistoryError> agent_change_text(std::string_view agent_id,
                                                                                    const ChangeSpan& span,
                                                                                    bool colour);

struct RestoreOptions {
  // Say what would change and change nothing.
  bool dry_run = false;
  // How long to wait while another process (or thread) holds the worktree
  // or commits there; then the call fails Busy.
  std::chrono::milliseconds wait = std::chrono::seconds(60);
};

struct Restored {
  AgentCommit revision;             // the commit restored from
  std::vector<FileChange> changes;  // what the restore changes in the worktree: re-added, changed, deleted
  std::string commit;               // the restore's commit id; empty for a dry run
};

// Brings `paths` (relative to the worktree; a directory stands for the
// files under it; none: every file of the agent) back to how they were at
// `revision`, as a new payload commit with the work-context stamp and a
// message naming the revision ("restore notes.md as of 1a2b3c4d5e"),
// followed by the post-commit sync as for commit_agent_payload. A file that
// was not there then is deleted. It holds the agent's worktree (see
// HeldWorktree) from the check of its files to the commit. A file to be
// restored that differs from the last commit (changed, deleted, staged, or
// there but never committed) is never overwritten: the call is refused
// with UncommittedChanges naming them, and nothing changes. When the
// commit fails, the files are put back as they were. Errors: those of
// list_agent_changes; UncommittedChanges; NothingToRestore; Tracked (Busy
// when another process kept the worktree held for `options.wait`,
// SecretFound, git's failure).
[[nodiscard]] QEL_EXPORT std::expected<Restored, HistoryError> restore_agent_files(
    std::string_view agent_id, std::string_view revision, const std::vector<std::string>& paths,
    RestoreOptions options = {});

// Which commits of the agent's branch agent_history gives.
struct HistoryFilter {
  std::size_t max_count = 20;          // the newest this many of those that pass
  std::optional<std::string> since;    // made at or after this time (a time as resolve_agent_revision reads one)
  std::optional<std::string> until;    // made at or before this time
  std::optional<std::string> machine;  // made on the machine of this name (the stamp's "Machine")
  std::vector<std::string> paths;      // that changed one of these paths (relative to the worktree)
};

// The agent's commits that pass `filter`, newest first, as agent_log gives
// them. Errors: InvalidId, NoBranch, NotATime,
// OutsideWorktree, Tracked (git's failure).
[[nodiscard]] QEL_EXPORT std::expected<std::vector<AgentCommit>, HistoryError> agent_history(
    std::string_view agent_id, const HistoryFilter& filter);

}  // namespace qel
