// qel status: the home, the sync and its record, and every agent and
// project, saying only what is known.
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

// Everything the command reports, read once.
struct Status {
  HomeLocation home;
  std::optional<HomeProblem> home_problem;
  SettingsFileReport settings_file;
  SyncSettings settings;
  SyncStatus sync;
  SecretGuardSettings guard;
  // A push the remote refused for a secret, and what fixes it.
  std::optional<DoctorProblem> refused_push;
  // The agents whose own sync is in trouble, each with its problem and fix.
  std::vector<std::pair<AgentSyncTrouble, DoctorProblem>> agent_troubles;
  BackgroundSyncStatus background;
  std::vector<Worktree> worktrees;
};

std::vector<Worktree> all_worktrees() {
  std::vector<Worktree> worktrees;
  for (const TrackedKind kind : {TrackedKind::Agent, TrackedKind::Project}) {
    for (const std::string& id : list_tracked(kind)) {
      // The listed ids are valid: the status cannot fail.
      if (auto status = worktree_status(kind, id)) worktrees.push_back({kind, id, *std::move(status)});
    }
  }
  return worktrees;
}

// The sync line: how it stands, and what to do about it, in the tone of
// how it stands (none while it is off).
std::string health_text(const Status& status) {
  const auto toned = [](Tone tone, std::string_view text) { return painted(StdStream::Out, tone, text); };
  if (auto problem = settings_file_problem(status.settings_file)) {
    return toned(Tone::Bad, "off, because " + printable(*problem)) + ": no commit is synced until it is mended";
  }
  switch (status.sync.health) {
    case SyncHealth::Off:
      return "off (" + std::string(to_string(status.settings.state)) + "); qel sync enable URL turns it on";
    case SyncHealth::Healthy:
      if (const std::size_t waiting = status.agent_troubles.size(); waiting > 0) {
        return toned(Tone::Bad, "the remote answers, but refused " + std::to_string(waiting) +
                                    (waiting == 1 ? " agent" : " agents")) +
               " (below)";
      }
      return toned(Tone::Good, "healthy");
    case SyncHealth::BackingOff:
      return toned(Tone::Waiting, "backing off after failures") + "; qel sync --now tries at once";
    case SyncHealth::RetryDue:
      return toned(Tone::Waiting, "failed last time") + "; the next commit (or qel sync) tries again";
    case SyncHealth::Failing:
      return toned(Tone::Bad, "failing: the remote does not exist") +
             "; fix it or choose another, then qel sync enable URL";
  }
  return std::string(to_string(status.sync.health));
}

// Where the branch stands against the remote, as far as this machine knows.
std::string remote_text(const WorktreeStatus& status) {
  if (!status.ahead) {
    return "not known yet whether the remote has its commits: this machine has not fetched from or pushed to the "
           "remote since it was set";
  }
  const std::string as_of = " as last reached" + (status.last_reached ? " " + when(status.last_reached) : "");
  const std::uint32_t behind = status.behind.value_or(0);
  if (*status.ahead == 0 && behind == 0) return "up to date with the remote" + as_of;
  const auto commits = [](std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " commit" : " commits");
  };
  std::string text;
  if (*status.ahead > 0) text = commits(*status.ahead) + " not on the remote";
  if (behind > 0) {
    if (!text.empty()) text += ", ";
    text += commits(behind) + " on the remote not here";
  }
  return text + as_of;
}

// What brings a deleted worktree back.
std::string missing_worktree_text(const Worktree& worktree) {
  const std::string again = worktree.kind == TrackedKind::Agent
                                ? "the agent's next commit, or qel sync " + worktree.id + ", makes it again"
                                : "the next request for the project's worktree makes it again";
  return "worktree missing: " + printable(display_path(worktree.status.path)) +
         " is gone; its branch keeps the commits, and " + again;
}

void print_worktree(const Worktree& worktree) {
  const WorktreeStatus& status = worktree.status;
  std::cout << (worktree.kind == TrackedKind::Agent ? "agent " : "project ") << worktree.id << " (branch "
            << status.branch << ")\n";
  if (status.worktree_missing) std::cout << "  " << missing_worktree_text(worktree) << '\n';
  if (status.last_commit) {
    std::cout << "  last commit: " << printable(when(status.last_commit->time)) << "  "
              << printable(status.last_commit->subject) << '\n';
  } else {
    std::cout << "  last commit: none readable\n";
  }
  std::cout << "  " << remote_text(status) << '\n';
  if (status.behind.value_or(0) > 0 && worktree.kind == TrackedKind::Agent) {
    std::cout << "  qel sync " << worktree.id << " brings the remote's commits here\n";
  }
  if (status.rebase_in_progress) std::cout << "  a rebase is in progress (the next commit or sync aborts it)\n";
  for (const Settlement& settlement : status.settlements) {
    std::cout << "  settled " << printable(when(settlement.settled_at)) << ": "
              << printable(describe_settlement(settlement)) << '\n';
  }
  for (const std::string& kept : status.kept_beside) {
    std::cout << "  kept beside a newer file: " << printable(kept) << " (an older version an interrupted sync had set "
              << "aside; remove it once nothing of it is needed)\n";
  }
  if (status.sync_stashes > 0) {
    std::cout << "  stash entries made by sync: " << status.sync_stashes << " (git stash list, in "
              << printable(display_path(status.path)) << ")\n";
  }
}

// Whether the guard scans the agents' commits now: it is on, and sync is
// enabled (with sync off nothing leaves the machine, and nothing is scanned).
bool guard_scanning(const Status& status) {
  return status.guard.enabled && status.settings.state == SyncState::Enabled;
}

// The secret guard: whether it scans, and the paths it allows.
void print_guard(const Status& status) {
  std::cout << "secret guard: ";
  if (!status.guard.enabled) {
    const std::string off = "off";
    std::cout << (status.settings.state == SyncState::Enabled ? painted(StdStream::Out, Tone::Bad, off) : off)
              << ": agent commits are not scanned for secrets; \"enabled\": true in the \"secret_guard\" member of "
                 "settings.json turns it on\n";
    return;
  }
  std::cout << (guard_scanning(status) ? painted(StdStream::Out, Tone::Good, "on") +
                                             ": agent commits are scanned for secrets before they are made"
                                       : std::string("on; agent commits are scanned for secrets while sync is enabled"))
            << '\n';
  for (const auto& [agent, paths] : status.guard.allowed_paths) {
    std::string allowed;
    for (const std::string& path : paths) allowed += (allowed.empty() ? "" : ", ") + path;
    std::cout << "  allowed for " << printable(agent) << ": " << printable(allowed) << '\n';
  }
}

// The sync in the background, when it is on: whether it runs and since
// when, which agents wait for it, and what its last run did.
void print_background(const BackgroundSyncStatus& background, const SyncStatus& sync) {
  if (!background.enabled) return;
  std::cout << "  in the background: ";
  if (background.running) {
    // A run that has just taken its lock has not written when it started yet.
    std::cout << (background.running_since ? "syncing since " + printable(when(background.running_since))
                                           : std::string("syncing, started just now"));
  } else if (background.waiting.empty()) {
    std::cout << "idle";
  } else if (sync.health == SyncHealth::BackingOff) {
    std::cout << "waiting for the back-off to end";
  } else {
    std::cout << "not running; the next commit, or qel sync, takes up the agents waiting";
  }
  std::cout << '\n';
  if (!background.waiting.empty()) {
    std::string agents;
    for (const std::string& agent : background.waiting) agents += (agents.empty() ? "" : ", ") + agent;
    std::cout << "  waiting since " << printable(when(background.waiting_since)) << ": " << printable(agents) << '\n';
  }
  if (background.last_finished) {
    std::cout << "  last background run: " << printable(when(background.last_finished)) << ", "
              << background.last_synced << " synced, " << background.last_failed << " failed\n";
  }
}

void print_human(const Status& status) {
  const SyncSettings& settings = status.settings;
  std::cout << "home: " << printable(display_path(status.home.path)) << " (from " << to_string(status.home.source)
            << ")\n";
  std::cout << "sync: " << health_text(status) << '\n';
  if (settings_file_problem(status.settings_file)) std::cout << "  fix: " << printable(settings_fix()) << '\n';
  if (settings.remote_url) std::cout << "  remote: " << shown_url(*settings.remote_url) << '\n';
  if (settings.consecutive_failures > 0 || settings.last_failure_ts) {
    std::cout << "  failures in a row: " << settings.consecutive_failures << '\n';
  }
  if (settings.last_failure_ts) {
    std::cout << "  last failure: " << printable(when(settings.last_failure_ts)) << ": "
              << printable(settings.last_failure_reason
                               .transform([](const std::string& reason) { return describe_failure_reason(reason); })
                               .value_or("(no reason recorded)"))
              << '\n';
  }
  // A refusal the home's record keeps (as older versions kept it); an
  // agent's own is said with the agent below.
  if (status.refused_push && settings.last_failure_reason && push_refusal(*settings.last_failure_reason)) {
    std::cout << "  fix: " << printable(status.refused_push->fix) << '\n';
  }
  if (settings.next_retry_after_ts)
    std::cout << "  next retry: " << printable(when(settings.next_retry_after_ts)) << '\n';
  if (settings.recovered_aborts > 0) std::cout << "  rebases aborted: " << settings.recovered_aborts << '\n';
  for (const auto& [trouble, problem] : status.agent_troubles) {
    std::cout << "  " << painted(StdStream::Out, Tone::Bad, "agent " + printable(trouble.agent) + " waits") << ": "
              << printable(problem.text) << '\n';
    if (trouble.next_retry_after_ts) {
      std::cout << "    next retry: " << printable(when(trouble.next_retry_after_ts)) << '\n';
    }
    std::cout << "    fix: " << printable(problem.fix) << '\n';
  }
  print_background(status.background, status.sync);
  print_guard(status);
  if (status.worktrees.empty()) std::cout << "no agents or projects yet\n";
  for (const Worktree& worktree : status.worktrees) print_worktree(worktree);
}

Json settlements_json(const std::vector<Settlement>& settlements) {
  Json list = Json::array();
  for (const Settlement& settlement : settlements) {
    list.push_back(Json{{"path", settlement.path},
                        {"kind", settlement_kind_name(settlement.kind)},
                        {"kept", settled_side_name(settlement.kept)},
                        {"other_commit", settlement.other_commit},
                        {"settled_at", settlement.settled_at}});
  }
  return list;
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
              {"worktree_missing", status.worktree_missing},
              {"last_commit", last_commit},
              {"ahead", optional_json(status.ahead)},
              {"behind", optional_json(status.behind)},
              {"last_reached", optional_json(status.last_reached)},
              {"rebase_in_progress", status.rebase_in_progress},
              {"sync_stashes", status.sync_stashes},
              {"settlements", settlements_json(status.settlements)},
              {"kept_beside", status.kept_beside}};
}

// The push the remote refused for a secret, as the sync record keeps it,
// with its fix; null when the record holds none.
Json refused_push_json(const Status& status) {
  const auto refusal_in = [](const std::optional<std::string>& reason) {
    return reason.and_then([](const std::string& text) { return push_refusal(text); });
  };
  // Where refused_push_problem found it: the home's record, as older
  // versions kept it, or an agent's own.
  auto refusal = refusal_in(status.settings.last_failure_reason);
  for (const auto& [trouble, problem] : status.agent_troubles) {
    if (!refusal) refusal = refusal_in(trouble.last_failure_reason);
  }
  if (!refusal || !status.refused_push) return nullptr;
  Json secrets = Json::array();
  for (const RefusedSecret& secret : refusal->locations) {
    secrets.push_back(Json{{"file", secret.file},
                           {"line", secret.line > 0 ? Json(secret.line) : Json(nullptr)},
                           {"commit", secret.commit.empty() ? Json(nullptr) : Json(secret.commit)},
                           {"kind", secret.kind.empty() ? Json(nullptr) : Json(secret.kind)}});
  }
  return Json{{"branch", refusal->branch.empty() ? Json(nullptr) : Json(refusal->branch)},
              {"service", refusal->service},
              {"secrets", secrets},
              {"fix", status.refused_push->fix}};
}

// The agents in trouble of their own, with their records and fixes.
Json agent_troubles_json(const Status& status) {
  Json troubles = Json::array();
  for (const auto& [trouble, problem] : status.agent_troubles) {
    troubles.push_back(Json{{"agent", trouble.agent},
                            {"consecutive_failures", trouble.consecutive_failures},
                            {"last_failure_ts", optional_json(trouble.last_failure_ts)},
                            {"last_failure_reason", optional_json(trouble.last_failure_reason)},
                            {"next_retry_after_ts", optional_json(trouble.next_retry_after_ts)},
                            {"problem", problem.text},
                            {"fix", problem.fix}});
  }
  return troubles;
}

void print_status_json(const Status& status) {
  const SyncSettings& settings = status.settings;
  Json agents = Json::array();
  Json projects = Json::array();
  for (const Worktree& worktree : status.worktrees) {
    (worktree.kind == TrackedKind::Agent ? agents : projects).push_back(worktree_json(worktree));
  }
  const Json document{
      {"home", Json{{"path", display_path(status.home.path)},
                    {"source", to_string(status.home.source)},
                    {"exists", !status.home_problem},
                    {"problem", status.home_problem ? Json(status.home_problem->text) : Json(nullptr)}}},
      {"sync", Json{{"settings_file", to_string(status.settings_file.state)},
                    {"state", to_string(settings.state)},
                    {"health", to_string(status.sync.health)},
                    {"remote_url", optional_json(settings.remote_url.transform(hide_credentials))},
                    {"consecutive_failures", settings.consecutive_failures},
                    {"recovered_aborts", settings.recovered_aborts},
                    {"last_failure_ts", optional_json(settings.last_failure_ts)},
                    {"last_failure_reason", optional_json(settings.last_failure_reason)},
                    {"next_retry_after_ts", optional_json(settings.next_retry_after_ts)},
                    {"retry_in_seconds", optional_json(status.sync.retry_in_seconds)},
                    {"refused_push", refused_push_json(status)},
                    {"agent_troubles", agent_troubles_json(status)}}},
      {"background", Json{{"enabled", status.background.enabled},
                          {"running", status.background.running},
                          {"running_since", optional_json(status.background.running_since)},
                          {"waiting", status.background.waiting},
                          {"waiting_since", optional_json(status.background.waiting_since)},
                          {"last_finished", optional_json(status.background.last_finished)},
                          {"last_synced", status.background.last_synced},
                          {"last_failed", status.background.last_failed}}},
      {"secret_guard", Json{{"enabled", status.guard.enabled},
                            {"scanning", guard_scanning(status)},
                            {"allowed_paths", status.guard.allowed_paths}}},
      {"agents", agents},
      {"projects", projects}};
  print_json(document);
}

}  // namespace

int status_command(bool json) {
  // A home that cannot be read is said on standard error; JSON still gets
  // its object, which says so too, for a program that reads only that.
  if (!home_readable() && !json) return 1;
  Status status{.home = locate_home(), .settings_file = inspect_settings_file(), .settings = load_sync_settings()};
  status.home_problem = home_problem(status.home);
  status.sync = sync_status(status.settings);
  status.guard = load_secret_guard_settings();
  status.refused_push = refused_push_problem();
  for (AgentSyncTrouble& trouble : agent_sync_troubles()) {
    DoctorProblem problem = agent_sync_problem(trouble);
    status.agent_troubles.emplace_back(std::move(trouble), std::move(problem));
  }
  status.background = background_sync_status();
  status.worktrees = all_worktrees();
  if (json) {
    print_status_json(status);
  } else {
    print_human(status);
  }
  const bool healthy = status.sync.health == SyncHealth::Off || status.sync.health == SyncHealth::Healthy;
  return healthy && status.agent_troubles.empty() && !status.home_problem &&
                 !settings_file_problem(status.settings_file)
             ? 0
             : 1;
}

}  // namespace qel::cli
