// qel status: the home, the sync and its record, and every worktree.
#include <iostream>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"

namespace qel::cli {
namespace {

struct Worktree {
  TrackedKind kind;
  std::string id;
  WorktreeStatus status;
};

std::vector<Worktree> all_worktrees() {
  std::vector<Worktree> worktrees;
  for (const TrackedKind kind : {TrackedKind::Agent, TrackedKind::Project}) {
    for (const std::string& id : list_worktrees(kind)) {
      // The listed ids are valid: the status cannot fail.
      if (auto status = worktree_status(kind, id)) worktrees.push_back({kind, id, *std::move(status)});
    }
  }
  return worktrees;
}

// The sync line: how it stands, and what to do about it.
std::string health_text(const SyncSettings& settings, const SyncStatus& status) {
  switch (status.health) {
    case SyncHealth::Off:
      return "off (" + std::string(to_string(settings.state)) + "); qel sync enable URL turns it on";
    case SyncHealth::Healthy: return "healthy";
    case SyncHealth::BackingOff: return "backing off after failures; qel sync --now tries at once";
    case SyncHealth::RetryDue: return "failed last time; the next commit (or qel sync) tries again";
    case SyncHealth::Failing:
      return "failing: the remote does not exist; fix it or choose another, then qel sync enable URL";
  }
  return std::string(to_string(status.health));
}

std::string remote_text(const std::optional<std::uint32_t>& ahead) {
  if (!ahead) return "not on the remote (never pushed)";
  if (*ahead == 0) return "up to date with the remote as last fetched";
  return std::to_string(*ahead) + (*ahead == 1 ? " commit" : " commits") + " not on the remote yet";
}

void print_human(const HomeLocation& home, const SyncSettings& settings, const SyncStatus& status,
                 const std::vector<Worktree>& worktrees) {
  std::cout << "home: " << display_path(home.path) << " (from " << to_string(home.source) << ")\n";
  std::cout << "sync: " << health_text(settings, status) << '\n';
  if (settings.remote_url) std::cout << "  remote: " << *settings.remote_url << '\n';
  if (settings.consecutive_failures > 0 || settings.last_failure_ts) {
    std::cout << "  failures in a row: " << settings.consecutive_failures << '\n';
  }
  if (settings.last_failure_ts) {
    std::cout << "  last failure: " << *settings.last_failure_ts << ": "
              << one_line(settings.last_failure_reason.value_or("(no reason recorded)")) << '\n';
  }
  if (settings.next_retry_after_ts) std::cout << "  next retry: " << when(settings.next_retry_after_ts) << '\n';
  if (settings.recovered_aborts > 0) std::cout << "  rebases aborted: " << settings.recovered_aborts << '\n';
  if (worktrees.empty()) std::cout << "no agents or projects yet\n";
  for (const Worktree& worktree : worktrees) {
    const WorktreeStatus& status_of = worktree.status;
    std::cout << (worktree.kind == TrackedKind::Agent ? "agent " : "project ") << worktree.id << " (branch "
              << status_of.branch << ")\n";
    if (status_of.last_commit) {
      std::cout << "  last commit: " << status_of.last_commit->time << "  " << status_of.last_commit->subject << '\n';
    } else {
      std::cout << "  last commit: none readable\n";
    }
    std::cout << "  " << remote_text(status_of.ahead) << '\n';
    if (status_of.rebase_in_progress) std::cout << "  a rebase is in progress (the next commit or sync aborts it)\n";
    if (status_of.sync_stashes > 0) {
      std::cout << "  stash entries made by sync: " << status_of.sync_stashes << " (git stash list, in "
                << display_path(status_of.path) << ")\n";
    }
  }
}

Json worktree_json(const Worktree& worktree) {
  const WorktreeStatus& status = worktree.status;
  Json last_commit = nullptr;
  if (status.last_commit) {
    last_commit = Json{
        {"sha", status.last_commit->sha}, {"time", status.last_commit->time}, {"subject", status.last_commit->subject}};
  }
  return Json{{"id", worktree.id},
              {"branch", status.branch},
              {"path", display_path(status.path)},
              {"last_commit", last_commit},
              {"ahead", optional_json(status.ahead)},
              {"rebase_in_progress", status.rebase_in_progress},
              {"sync_stashes", status.sync_stashes}};
}

void print_status_json(const HomeLocation& home, const SyncSettings& settings, const SyncStatus& status,
                const std::vector<Worktree>& worktrees) {
  Json agents = Json::array();
  Json projects = Json::array();
  for (const Worktree& worktree : worktrees) {
    (worktree.kind == TrackedKind::Agent ? agents : projects).push_back(worktree_json(worktree));
  }
  const Json document{
      {"home", Json{{"path", display_path(home.path)}, {"source", to_string(home.source)}}},
      {"sync", Json{{"state", to_string(settings.state)},
                    {"health", to_string(status.health)},
                    {"remote_url", optional_json(settings.remote_url)},
                    {"consecutive_failures", settings.consecutive_failures},
                    {"recovered_aborts", settings.recovered_aborts},
                    {"last_failure_ts", optional_json(settings.last_failure_ts)},
                    {"last_failure_reason", optional_json(settings.last_failure_reason)},
                    {"next_retry_after_ts", optional_json(settings.next_retry_after_ts)},
                    {"retry_in_seconds", optional_json(status.retry_in_seconds)}}},
      {"agents", agents},
      {"projects", projects}};
  print_json(document);
}

}  // namespace

int status_command(bool json) {
  if (!home_readable()) return 1;
  const HomeLocation home = locate_home();
  const SyncSettings settings = load_sync_settings();
  const SyncStatus status = sync_status(settings);
  const std::vector<Worktree> worktrees = all_worktrees();
  if (json) {
    print_status_json(home, settings, status, worktrees);
  } else {
    print_human(home, settings, status, worktrees);
  }
  const bool healthy = status.health == SyncHealth::Off || status.health == SyncHealth::Healthy;
  return healthy ? 0 : 1;
}

}  // namespace qel::cli
