// The figures of `run_git` alone: its cost per call against a bash loop and
// against a bare spawn-and-wait, how soon it returns after a time limit, and
// how it scales over threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qel::bench {

// Microseconds per `git --version`, one value per round and side.
struct RunnerFigures {
  int calls = 0;
  std::vector<double> library_us;  // run_git
  std::vector<double> bash_us;     // a bash loop, output captured with $(...)
  std::vector<double> bare_us;     // posix_spawnp + waitpid
};
[[nodiscard]] RunnerFigures measure_runner(const std::filesystem::path& scratch, int calls, int rounds);

// How long after its 500 ms limit each call on a hanging git returned.
struct LimitFigures {
  int limit_ms = 0;
  std::vector<double> past_limit_ms;
};
[[nodiscard]] LimitFigures measure_time_limit(int runs);

// Calls on some threads, one value per round: the wall time, and how many
// CPUs this process and its children kept busy meanwhile (CPU time over
// wall time), which shows what share of the cores the run got.
struct ThreadedRuns {
  std::vector<double> wall_ms;
  std::vector<double> cpus_busy;
};

// The same calls on one thread and spread over several, for run_git and for
// the bare spawn baseline (what the machine allows any program).
struct ConcurrencyFigures {
  int threads = 0;
  int calls_per_thread = 0;
  ThreadedRuns run_git_one;
  ThreadedRuns run_git_threads;
  ThreadedRuns spawn_one;
  ThreadedRuns spawn_threads;
  std::size_t descriptors_before = 0;
  std::size_t descriptors_after = 0;
};
[[nodiscard]] ConcurrencyFigures measure_concurrency(int threads, int calls_per_thread, int rounds);

}  // namespace qel::bench
