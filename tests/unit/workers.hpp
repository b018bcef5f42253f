// Separate processes working on one home at once: the test worker program
// (tests/helpers/worker.cpp) started several times together.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/platform/process.hpp"

namespace qel::test {

// What one run of the test worker did.
struct WorkerRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts one test worker with `args` in this process's environment
// (QEL_HOME and PATH included), with the variables of `env` set on top; the
// test fails when it cannot be started.
[[nodiscard]] std::optional<platform::Process> start_worker(
    const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {});

// Waits for a started worker and collects what it printed.
[[nodiscard]] WorkerRun finish_worker(platform::Process& worker);

// Starts one test worker per argument list, all at once, and waits for all
// of them.
std::vector<WorkerRun> run_workers(const std::vector<std::vector<std::string>>& arg_lists);

}  // namespace qel::test
