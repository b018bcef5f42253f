#include "agents.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/git/runner.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMeasured = "measured";
constexpr std::string_view kPayloadFile = "payload.txt";

std::string other_agent(int i) { return "agent" + std::to_string(i); }

std::string git_or_stop(const std::vector<std::string>& args, std::optional<std::string_view> input = std::nullopt) {
  auto output = run_git(args, input, 10min);
  if (!output) stop("git " + args.at(2) + " failed: " + debug_string(output.error()));
  return *std::move(output);
}

// A fast-import stream that gives each of `others` agents a branch from
// `main` with one commit adding its notes.
std::string import_stream(int others, const std::string& main) {
  std::string stream;
  for (int i = 0; i < others; ++i) {
    const std::string notes = "notes of " + other_agent(i) + "\n";
    stream += "commit refs/heads/a-" + other_agent(i) + "\n";
    stream += "committer qel-bootstrap <qel-bootstrap@localhost> 1704067200 +0000\ndata 6\nnotes\n";
    stream += "from " + main + "\n";
    stream += "M 100644 inline notes.md\ndata " + std::to_string(notes.size()) + "\n" + notes + "\n";
  }
  return stream;
}

// A home under `root` with the measured agent and `agents` - 1 others,
// each with its worktree, and every branch on the remote, made in bulk.
void prepare_bulk_home(const fs::path& root, int agents) {
  prepare_synced_home(root);
  (void)agent_worktree(kMeasured);
  const std::string seed = seed_path().string();
  const int others = agents - 1;
  if (others > 0) {
    (void)git_or_stop({"-C", seed, "fast-import", "--quiet"},
                      import_stream(others, git_or_stop({"-C", seed, "rev-parse", "main"})));
    for (int i = 0; i < others; ++i) {
      (void)git_or_stop({"-C", seed, "worktree", "add", "-q", "../agents/" + other_agent(i), "a-" + other_agent(i)});
    }
  }
  (void)git_or_stop({"-C", seed, "push", "-q", "origin", "refs/heads/*:refs/heads/*"});
}

// Makes the home's origin run the remote's programs through a script that
// adds the CPU time each takes (its own and its children's, in seconds:
// user, then system) to `log`.
void time_the_remote(const fs::path& root, const fs::path& log) {
  const std::pair<std::string_view, std::string_view> programs[] = {{"upload-pack", "remote.origin.uploadpack"},
                                                                    {"receive-pack", "remote.origin.receivepack"}};
  for (const auto& [program, key] : programs) {
    const fs::path script = root / ("timed-" + std::string(program));
    write_text(script, "#!/bin/bash\nTIMEFORMAT='%3U %3S'\n{ time git " + std::string(program) +
                           " \"$@\" 2>&4; } 4>&2 2>>'" + log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    (void)git_or_stop({"-C", seed_path().string(), "config", std::string(key), script.string()});
  }
}

// The CPU milliseconds the log holds, which is then emptied.
double take_remote_ms(const fs::path& log) {
  const std::string content = platform::read_file(log).value_or("");
  double seconds = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::string line(platform::take_line(rest));
    double user = 0, system = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &user, &system) == 2) seconds += user + system;
  }
  write_text(log, "");
  return seconds * 1000;
}

// Tries of one agent's first worktree and commit: on a machine that other
// work keeps busy, `worktree add` can overrun its limit, and a user's tool
// would try again.
constexpr int kTries = 3;

// Makes agent `agent`'s worktree, then one payload commit of its notes,
// pushed by its sync. Stops after kTries failures.
void first_commit(const std::string& agent) {
  std::string failure;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const auto worktree = ensure_agent_worktree(agent);
    if (!worktree) {
      failure = "ensure_agent_worktree failed: " + debug_string(worktree.error());
      continue;
    }
    write_text(*worktree / "notes.md", "notes of " + agent + "\n");
    const auto done = commit_agent_payload(agent, {"notes.md"}, "notes");
    if (done) return;
    failure = "the payload commit failed: " + debug_string(done.error());
  }
  stop(agent + ": " + failure);
}

// Makes the measured agent and `agents` - 1 others in the current home as
// their use does.
void grow_home(int agents) {
  first_commit(std::string(kMeasured));
  for (int i = 0; i < agents - 1; ++i) first_commit(other_agent(i));
}

// A home whose commits are measured, under `root`.
struct MeasuredHome {
  fs::path root;
  fs::path worktree;  // the measured agent's
  int commits = 0;    // made there so far: each writes a payload of its own
  AgentsRun run;

  [[nodiscard]] fs::path remote_log() const { return root / "remote-cpu.log"; }
  // Makes the library's calls work in this home from now on.
  void enter() const { set_variable("QEL_HOME", (root / "home").string()); }
};

// Makes the measured home of `agents` agents under `root`, of `kind`, with
// its remote's programs timed.
MeasuredHome make_home(const fs::path& root, HomeKind kind, int agents) {
  progress("agents: a home of " + std::to_string(agents) +
           (kind == HomeKind::Bulk ? " made in bulk" : " grown by use"));
  if (kind == HomeKind::Bulk) {
    prepare_bulk_home(root, agents);
  } else {
    prepare_synced_home(root);
    grow_home(agents);
  }
  MeasuredHome home{.root = root, .worktree = agent_worktree(kMeasured), .run = {.kind = kind, .agents = agents}};
  time_the_remote(root, home.remote_log());
  return home;
}

// One timed payload commit of the measured agent in `home`, entered.
void measure_commit(MeasuredHome& home) {
  (void)take_remote_ms(home.remote_log());  // what came before it: the home's making
  const std::string payload = "payload " + std::to_string(home.commits++);
  write_text(home.worktree / kPayloadFile, payload + "\n");
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  const auto done = commit_agent_payload(kMeasured, {std::string(kPayloadFile)}, payload);
  home.run.total_ms.push_back(micros_since(start) / 1000);
  home.run.cpu_ms.push_back((cpu_seconds() - cpu_before) * 1000);
  if (!done) stop("a payload commit failed: " + debug_string(done.error()));
  home.run.remote_ms.push_back(take_remote_ms(home.remote_log()));
}

// `commits` commits in each of `homes`, which take turns, one commit each,
// a different home first in each round: a machine whose speed drifts over
// the minutes this takes slows every home alike.
void take_turns(std::vector<MeasuredHome*>& homes, int commits) {
  for (int commit = 0; commit < commits; ++commit) {
    for (std::size_t turn = 0; turn < homes.size(); ++turn) {
      MeasuredHome& home = *homes[(turn + static_cast<std::size_t>(commit)) % homes.size()];
      home.enter();
      measure_commit(home);
    }
  }
}

}  // namespace

AgentsFigures measure_agents(const fs::path& scratch, const std::vector<int>& sizes, int commits) {
  std::vector<MeasuredHome> homes;
  for (const HomeKind kind : {HomeKind::Bulk, HomeKind::Grown}) {
    for (const int agents : sizes) {
      const std::string name = (kind == HomeKind::Bulk ? "bulk-" : "grown-") + std::to_string(agents);
      homes.push_back(make_home(scratch / name, kind, agents));
    }
  }
  AgentsFigures figures{.commits = commits};
  progress("agents: " + std::to_string(commits) + " commits in each home, taking turns");
  std::vector<MeasuredHome*> all;
  for (MeasuredHome& home : homes) all.push_back(&home);
  take_turns(all, commits);
  // The grown homes once more, after their remotes tidied themselves the
  // way git's gc --auto does past 6,700 loose objects (and a hosting
  // service does on its own schedule): references and objects packed, the
  // commit-graph written.
  std::vector<MeasuredHome*> grown;
  for (MeasuredHome& home : homes) {
    figures.runs.push_back(home.run);
    if (home.run.kind != HomeKind::Grown) continue;
    (void)git_or_stop({"-C", (home.root / "remote.git").string(), "gc", "--quiet"});
    home.run = {.kind = HomeKind::GrownTidyRemote, .agents = home.run.agents};
    grown.push_back(&home);
  }
  progress("agents: " + std::to_string(commits) + " commits in each grown home, its remote tidied");
  take_turns(grown, commits);
  for (MeasuredHome* home : grown) figures.runs.push_back(std::move(home->run));
  return figures;
}

}  // namespace qel::bench
