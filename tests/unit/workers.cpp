#include "workers.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/platform/process.hpp"

namespace qel::test {

std::vector<WorkerRun> run_workers(const std::vector<std::vector<std::string>>& arg_lists) {
  std::vector<platform::Process> started;
  for (const auto& args : arg_lists) {
    auto child = platform::Process::spawn({.program = QEL_TEST_WORKER, .args = args});
    EXPECT_TRUE(child) << "starting the test worker: " << child.error().message();
    if (child) started.push_back(std::move(*child));
  }
  std::vector<WorkerRun> runs;
  for (auto& child : started) {
    auto output = child.communicate(std::nullopt, std::chrono::milliseconds(100));
    EXPECT_TRUE(output) << output.error().message();
    if (output) runs.push_back({output->exit_code, std::move(output->out), std::move(output->err)});
  }
  return runs;
}

}  // namespace qel::test
