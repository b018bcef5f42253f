#include "runner_figures.hpp"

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

void library_version_calls(int calls, std::atomic<int>& failures) {
  for (int call = 0; call < calls; ++call) {
    if (!run_git({"--version"}, std::nullopt, kGenerousLimit)) failures.fetch_add(1, std::memory_order_relaxed);
  }
}

void check_no_failures(const std::atomic<int>& failures, std::string_view what) {
  if (failures.load() != 0) stop(std::string(what) + ": " + std::to_string(failures.load()) + " git calls failed");
}

double library_round(int calls) {
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  library_version_calls(calls, failures);
  const double elapsed = micros_since(start);
  check_no_failures(failures, "run_git");
  return elapsed / calls;
}

double bare_round(int calls) {
  const std::vector<std::string> argv{"git", "--version"};
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) {
    if (spawn_and_wait(argv) != 0) stop("git --version failed in the spawn baseline");
  }
  return micros_since(start) / calls;
}

double threads_round(int threads, int calls_per_thread) {
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int thread = 0; thread < threads; ++thread) {
      workers.emplace_back([&] { library_version_calls(calls_per_thread, failures); });
    }
  }
  const double elapsed = micros_since(start);
  check_no_failures(failures, "run_git on threads");
  return elapsed / 1000;
}

}  // namespace

RunnerFigures measure_runner(const fs::path& scratch, int calls, int rounds) {
  const fs::path loop = scratch / "loop.sh";
  write_text(loop, "n=$1\n" + std::string(kBashClockStart) +
                       "for ((i = 0; i < n; i++)); do out=$(git --version); done\n" + std::string(kBashClockEnd));

  // Warm-up, not counted: git's pages and the bash binary into the cache.
  (void)library_round(10);
  (void)run_timed_bash(loop, {"10"});
  (void)bare_round(10);

  RunnerFigures figures{.calls = calls};
  for (int round = 1; round <= rounds; ++round) {
    progress("runner overhead: round " + std::to_string(round) + "/" + std::to_string(rounds));
    figures.library_us.push_back(library_round(calls));
    figures.bash_us.push_back(run_timed_bash(loop, {std::to_string(calls)}) / calls);
    figures.bare_us.push_back(bare_round(calls));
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
    figures.one_thread_ms.push_back(threads_round(1, threads * calls_per_thread));
    figures.threads_ms.push_back(threads_round(threads, calls_per_thread));
  }
  figures.descriptors_after = open_descriptors();
  return figures;
}

}  // namespace qel::bench
