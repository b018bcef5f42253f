// Separate processes working on one home at once: the test worker program
// (tests/helpers/worker.cpp) started several times together.
#pragma once

#include <string>
#include <vector>

namespace qel::test {

// What one run of the test worker did.
struct WorkerRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts one test worker per argument list, all at once, in this process's
// environment (QEL_HOME included), and waits for all of them.
std::vector<WorkerRun> run_workers(const std::vector<std::vector<std::string>>& arg_lists);

}  // namespace qel::test
