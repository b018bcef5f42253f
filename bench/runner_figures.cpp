#include "runner_figures.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "common/git/runner.hpp"
#include "support.hpp"

namespace qel::bench {
namespace {

using namespace std::chrono_literals;

// Long enough never to end a healthy `git --version`.
constexpr auto kGenerousLimit = 10s;
constexpr auto kHangLimit = 500ms;
// Calls per side taken in turn within a round (see measure_runner).
constexpr int kSlice = 10;

// One `git --version`, through the library or the bare baseline; false
// when it failed.
using VersionCall = bool (*)();
bool library_call() { return run_git({"--version"}, std::nullopt, kGenerousLimit).has_value(); }
bool bare_call() { return spawn_and_wait({"git", "--version"}) == 0; }

// `threads` threads (or, for one, this thread) making `calls_per_thread`
// calls each; stops when a call failed. Result: the microseconds it took.
double timed_calls(VersionCall call, int threads, int calls_per_thread, ThreadedRuns* record = nullptr) {
  std::atomic<int> failures{0};
  const auto calls = [&] {
    for (int i = 0; i < calls_per_thread; ++i) {
      if (!call()) failures.fetch_add(1, std::memory_order_relaxed);
    }
  };
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  if (threads == 1) {
    calls();
  } else {
    std::vector<std::jthread> workers;
    for (int thread = 0; thread < threads; ++thread) workers.emplace_back(calls);
  }
  const double elapsed = micros_since(start);
  if (failures.load() != 0) stop(std::to_string(failures.load()) + " calls of git --version failed");
  if (record != nullptr) {
    record->wall_ms.push_back(elapsed / 1000);
    record->cpus_busy.push_back((cpu_seconds() - cpu_before) / (elapsed / 1e6));
  }
  return elapsed;
}

}  // namespace

RunnerFigures measure_runner(const fs::path& scratch, int calls, int rounds) {
  const fs::path loop = scratch / "loop.sh";
  write_text(loop, "n=$1\n" + std::string(kBashClockStart) +
                       "for ((i = 0; i < n; i++)); do out=$(git --version); done\n" + std::string(kBashClockEnd));

  // Warm-up, not counted: git's pages and the bash binary into the cache.
  (void)timed_calls(library_call, 1, 10);
  (void)run_timed_bash(loop, {"10"});
  (void)timed_calls(bare_call, 1, 10);

  RunnerFigures figures{.calls = calls};
  for (int round = 1; round <= rounds; ++round) {
    progress("runner overhead: round " + std::to_string(round) + "/" + std::to_string(rounds));
    // A few calls per side in turn, so that a burst of load on the shared
    // machine falls on all three sides alike.
    double library = 0, bash = 0, bare = 0;
    for (int done = 0; done < calls; done += kSlice) {
      const int slice = std::min(kSlice, calls - done);
      library += timed_calls(library_call, 1, slice);
      bash += run_timed_bash(loop, {std::to_string(slice)});
      bare += timed_calls(bare_call, 1, slice);
    }
    figures.library_us.push_back(library / calls);
    figures.bash_us.push_back(bash / calls);
    figures.bare_us.push_back(bare / calls);
  }
  return figures;
}

LimitFigures measure_time_limit(int runs) {
  LimitFigures figures{.limit_ms = static_cast<int>(kHangLimit.count())};
  for (int run = 1; run <= runs; ++run) {
    progress("time limit: run " + std::to_string(run) + "/" + std::to_string(runs));
    const auto start = Clock::now();
    // git waits for the alias's shell command, which holds git's pipes.
    auto result = run_git({"-c", "alias.hang=!sleep 5", "hang"}, std::nullopt, kHangLimit);
    const double elapsed_ms = micros_since(start) / 1000;
    if (result || result.error().kind != GitError::Kind::Timeout) stop("the hanging git call did not time out");
    figures.past_limit_ms.push_back(elapsed_ms - static_cast<double>(figures.limit_ms));
  }
  return figures;
}

ConcurrencyFigures measure_concurrency(int threads, int calls_per_thread, int rounds) {
  ConcurrencyFigures figures{.threads = threads, .calls_per_thread = calls_per_thread};
  figures.descriptors_before = open_descriptors();
  for (int round = 1; round <= rounds; ++round) {
    progress("concurrency: round " + std::to_string(round) + "/" + std::to_string(rounds));
    (void)timed_calls(library_call, 1, threads * calls_per_thread, &figures.run_git_one);
    (void)timed_calls(library_call, threads, calls_per_thread, &figures.run_git_threads);
    (void)timed_calls(bare_call, 1, threads * calls_per_thread, &figures.spawn_one);
    (void)timed_calls(bare_call, threads, calls_per_thread, &figures.spawn_threads);
  }
  figures.descriptors_after = open_descriptors();
  return figures;
}

}  // namespace qel::bench
