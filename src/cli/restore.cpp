// qel restore: an agent's files brought back to how they were at a
// revision, as a new commit that the sync pushes like any other. Says what
// changes (and with --dry-run nothing more), then the commit and what the
// sync did.
#include <iostream>

#include "changes.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"

namespace qel::cli {
namespace {

constexpr std::size_t kShortSha = 10;

std::string short_sha(std::string_view sha) { return std::string(sha.substr(0, kShortSha)); }

// What the sync after the commit did, as far as this machine knows.
std::string sync_outcome(const std::string& id) {
  const SyncSettings settings = load_sync_settings();
  if (sync_status(settings).health == SyncHealth::Off) return "sync is off: the commit stays on this machine";
  const auto status = worktree_status(TrackedKind::Agent, id);
  if (status && status->ahead == 0u) return "synced: the commit is on the remote";
  if (load_background_sync()) return "a background sync pushes the commit";
  if (settings.last_failure_reason) {
    return "not on the remote yet: " + describe_failure_reason(*settings.last_failure_reason);
  }
  return "not on the remote yet";
}

Json restored_json(const Restored& restored, const std::optional<std::string>& sync) {
  return Json{{"revision", restored.revision.commit.sha},
              {"changes", changes_json(restored.changes)},
              {"commit", restored.commit.empty() ? Json(nullptr) : Json(restored.commit)},
              {"sync", optional_json(sync)}};
}

}  // namespace

int restore_command(const std::string& id, const RestoreRequest& request) {
  if (!home_readable()) return 1;
  const auto restored = restore_agent_files(id, request.revision, request.paths, {.dry_run = request.dry_run});
  if (!restored) return report_error(to_string(restored.error()));
  const std::optional<std::string> sync = request.dry_run ? std::nullopt : std::optional(sync_outcome(id));
  if (request.json) {
    print_json(restored_json(*restored, sync));
    return 0;
  }
  const CommitSummary& revision = restored->revision.commit;
  std::cout << (request.dry_run ? "would restore, as of " : "restored, as of ") << short_sha(revision.sha) << " "
            << quote(revision.subject) << " (" << clock_time(revision.time) << "):\n"
            << changes_text(restored->changes);
  if (request.dry_run) return 0;
  std::cout << "commit " << short_sha(restored->commit) << "; " << *sync << "\n";
  return 0;
}

}  // namespace qel::cli
