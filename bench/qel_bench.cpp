// qel_bench: the library against the shell script a user would write
// instead. Every comparison runs both sides in the same invocation,
// interleaved round by round, and reports medians, because the machines it
// runs on are shared and noisy. Last, payload commits on a machine whose
// cores the benchmark keeps busy, against a remote that never answers, and
// in homes of many agents, and a fleet of homes writing the same agents.
// Progress goes to standard error; the table (and
// with --json, one JSON object on the last line) to standard output.
//
//   qel_bench [--rounds N] [--runner-calls N] [--commits N] [--loaded-commits N] [--agents N,N...]
//             [--agent-commits N] [--guard-commits N] [--fleet M,A,W,R]
//             [--only secret-guard|agents|stalled-remote|fleet] [--scripts DIR] [--json]
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report.hpp"
#include "support.hpp"

namespace {

constexpr int kLimitRuns = 10;
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 100;
// Processes committing at once on the loaded machine, like the threads above.
constexpr int kLoadedProcesses = 8;
// Payload commits with the sync in the background against a remote that
// never answers.
constexpr int kStalledCommits = 20;

struct Options {
  int rounds = 3;
  int runner_calls = 200;
  int commits = 20;
  int loaded_commits = 20;
  std::vector<int> agent_sizes{1, 100, 1000};
  int agent_commits = 20;
  int guard_commits = 10;
  qel::bench::FleetSize fleet;
  // Only one figure: the secret guard's (quick, and measured best on a
  // machine that nothing else keeps busy), or the agents figure.
  std::string only;
  std::string scripts_copy;
  bool json = false;
};

constexpr std::string_view kUsage =
    "usage: qel_bench [--rounds N] [--runner-calls N] [--commits N] [--loaded-commits N] [--agents N,N...]\n"
    "                 [--agent-commits N] [--guard-commits N] [--fleet M,A,W,R]\n"
    "                 [--only secret-guard|agents|stalled-remote|fleet] [--scripts DIR] [--json]\n"
    "  --rounds N          interleaved rounds per comparison (default 3)\n"
    "  --runner-calls N    git --version calls per round and side (default 200)\n"
    "  --commits N         payload commits per round and side (default 20)\n"
    "  --loaded-commits N  payload commits per process on the loaded machine (default 20)\n"
    "  --agents N,N...     the numbers of agents in the homes of the agents figure (default 1,100,1000)\n"
    "  --agent-commits N   payload commits in each of those homes (default 20)\n"
    "  --guard-commits N   payload commits of a 1 MiB file each way, secret guard on and off (default 10)\n"
    "  --only secret-guard measure the secret guard's figure alone\n"
    "  --only agents       measure the agents figure alone\n"
    "  --fleet M,A,W,R     the fleet: M homes, A agents, W writers per home, R rounds (default 3,3,4,3)\n"
    "  --only stalled-remote  measure the stalled remote's figure alone\n"
    "  --only fleet        measure the fleet figure alone\n"
    "  --scripts DIR       keep a copy of the commit cycle's generated bash scripts\n"
    "  --json              also print the figures as one JSON object on the last line\n";

std::optional<int> positive(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// "1,2,3": whole numbers of 1 or more, separated by commas.
std::optional<std::vector<int>> positives(std::string_view text) {
  std::vector<int> values;
  while (!text.empty()) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const auto value = positive(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return values;
}

// "1,100,1000": the sizes of the agents figure, the first 1 (the figure's
// ratios are to one agent).
std::optional<std::vector<int>> agent_sizes(std::string_view text) {
  auto values = positives(text);
  if (!values || values->empty() || values->front() != 1) return std::nullopt;
  return values;
}

// "3,3,4,3": the fleet's homes, agents, writers per home and rounds.
std::optional<qel::bench::FleetSize> fleet_size(std::string_view text) {
  const auto values = positives(text);
  if (!values || values->size() != 4) return std::nullopt;
  const std::vector<int>& v = *values;
  return qel::bench::FleetSize{.homes = v[0], .agents = v[1], .writers = v[2], .rounds = v[3]};
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--agents" && i + 1 < argc) {
      const auto sizes = agent_sizes(argv[++i]);
      if (!sizes) return std::nullopt;
      options.agent_sizes = *sizes;
      continue;
    }
    if (arg == "--fleet" && i + 1 < argc) {
      const auto size = fleet_size(argv[++i]);
      if (!size) return std::nullopt;
      options.fleet = *size;
      continue;
    }
    if (arg == "--only" && i + 1 < argc &&
        (std::string_view(argv[i + 1]) == "secret-guard" || std::string_view(argv[i + 1]) == "agents" ||
         std::string_view(argv[i + 1]) == "stalled-remote" || std::string_view(argv[i + 1]) == "fleet")) {
      options.only = argv[++i];
      continue;
    }
    if (arg == "--scripts" && i + 1 < argc) {
      options.scripts_copy = argv[++i];
      continue;
    }
    int* target = arg == "--rounds"           ? &options.rounds
                  : arg == "--runner-calls"   ? &options.runner_calls
                  : arg == "--commits"        ? &options.commits
                  : arg == "--loaded-commits" ? &options.loaded_commits
                  : arg == "--agent-commits"  ? &options.agent_commits
                  : arg == "--guard-commits"  ? &options.guard_commits
                                              : nullptr;
    if (target == nullptr || i + 1 == argc) return std::nullopt;
    const auto value = positive(argv[++i]);
    if (!value) return std::nullopt;
    *target = *value;
  }
  return options;
}

qel::bench::Figures measure(const Options& options) {
  using namespace qel::bench;
  const ScratchDir scratch;
  Figures figures;
  figures.machine = describe_machine();
  figures.rounds = options.rounds;
  figures.runner = measure_runner(scratch.path(), options.runner_calls, options.rounds);
  figures.commit_cycle = measure_commit_cycle(scratch.path(), options.commits, options.rounds, options.scripts_copy);
  figures.limit = measure_time_limit(kLimitRuns);
  figures.concurrency = measure_concurrency(kThreads, kCallsPerThread, options.rounds);
  figures.scenario_program = QEL_SCENARIO_PROGRAM;
  progress("memory: one run of " + figures.scenario_program);
  figures.memory = measure_peak_rss(figures.scenario_program);
  figures.loaded = measure_loaded_machine(scratch.path(), options.loaded_commits, kLoadedProcesses);
  figures.first_worktree = measure_first_worktree(scratch.path(), options.rounds);
  figures.agents = measure_agents(scratch.path(), options.agent_sizes, options.agent_commits);
  figures.secret_guard = measure_secret_guard(scratch.path(), options.guard_commits);
  figures.stalled_remote = measure_stalled_remote(scratch.path(), kStalledCommits, QEL_PROGRAM);
  figures.fleet = measure_fleet(scratch.path(), options.fleet, QEL_PROGRAM);
  return figures;
}

// One figure alone (--only): `measure` takes the scratch directory and
// returns the figures, which `table` and `json` report with the machine's.
template <class Measure, class Table, class Json>
int measure_alone(const Options& options, Measure measure, Table table, Json json) {
  using namespace qel::bench;
  const ScratchDir scratch;
  const Machine machine = describe_machine();
  const auto figures = measure(scratch.path());
  std::fputs(table(machine, figures).c_str(), stdout);
  if (options.json) std::printf("%s\n", json(machine, figures).dump().c_str());
  return 0;
}

int measure_only(const Options& options) {
  using namespace qel::bench;
  using Path = const std::filesystem::path&;
  if (options.only == "secret-guard") {
    return measure_alone(
        options, [&](Path scratch) { return measure_secret_guard(scratch, options.guard_commits); }, secret_guard_table,
        secret_guard_json);
  }
  if (options.only == "agents") {
    return measure_alone(
        options, [&](Path scratch) { return measure_agents(scratch, options.agent_sizes, options.agent_commits); },
        agents_table, agents_only_json);
  }
  if (options.only == "fleet") {
    return measure_alone(
        options, [&](Path scratch) { return measure_fleet(scratch, options.fleet, QEL_PROGRAM); }, fleet_table,
        fleet_only_json);
  }
  return measure_alone(
      options, [](Path scratch) { return measure_stalled_remote(scratch, kStalledCommits, QEL_PROGRAM); },
      stalled_remote_table, stalled_remote_only_json);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  try {
    if (!options->only.empty()) return measure_only(*options);
    const auto figures = measure(*options);
    std::fputs(qel::bench::table(figures).c_str(), stdout);
    if (options->json) std::printf("%s\n", qel::bench::to_json(figures).dump().c_str());
    return 0;
  } catch (const qel::bench::Stopped& stopped) {
    std::fprintf(stderr, "qel_bench: %s\n", stopped.what());
    return 2;
  }
}
