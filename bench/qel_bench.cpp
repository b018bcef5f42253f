// qel_bench: the library against the shell script a user would write
// instead. Every comparison runs both sides in the same invocation,
// interleaved round by round, and reports medians, because the machines it
// runs on are shared and noisy. Last, payload commits on a machine whose
// cores the benchmark keeps busy. Progress goes to standard error; the table
// (and with --json, one JSON object on the last line) to standard output.
//
//   qel_bench [--rounds N] [--runner-calls N] [--commits N] [--loaded-commits N] [--scripts DIR] [--json]
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "report.hpp"
#include "support.hpp"

namespace {

constexpr int kLimitRuns = 10;
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 100;
// Processes committing at once on the loaded machine, like the threads above.
constexpr int kLoadedProcesses = 8;

struct Options {
  int rounds = 3;
  int runner_calls = 200;
  int commits = 20;
  int loaded_commits = 20;
  std::string scripts_copy;
  bool json = false;
};

constexpr std::string_view kUsage =
    "usage: qel_bench [--rounds N] [--runner-calls N] [--commits N] [--loaded-commits N] [--scripts DIR] [--json]\n"
    "  --rounds N          interleaved rounds per comparison (default 3)\n"
    "  --runner-calls N    git --version calls per round and side (default 200)\n"
    "  --commits N         payload commits per round and side (default 20)\n"
    "  --loaded-commits N  payload commits per process on the loaded machine (default 20)\n"
    "  --scripts DIR       keep a copy of the commit cycle's generated bash scripts\n"
    "  --json              also print the figures as one JSON object on the last line\n";

std::optional<int> positive(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      options.json = true;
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
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  try {
    const auto figures = measure(*options);
    std::fputs(qel::bench::table(figures).c_str(), stdout);
    if (options->json) std::printf("%s\n", qel::bench::to_json(figures).dump().c_str());
    return 0;
  } catch (const qel::bench::Stopped& stopped) {
    std::fprintf(stderr, "qel_bench: %s\n", stopped.what());
    return 2;
  }
}
