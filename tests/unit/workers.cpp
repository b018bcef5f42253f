#include "workers.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qel::test {

std::optional<platform::Process> start_worker(const std::vector<std::string>& args,
                                              const std::vector<std::pair<std::string, std::string>>& env) {
  auto child = platform::Process::spawn({.program = QEL_TEST_WORKER, .args = args, .set_env = env});
  EXPECT_TRUE(child) << "starting the test worker: " << child.error().message();
  if (!child) return std::nullopt;
  return std::move(*child);
}

WorkerRun finish_worker(platform::Process& worker) {
  auto output = worker.communicate(std::nullopt, std::chrono::milliseconds(100));
  EXPECT_TRUE(output) << output.error().message();
  if (!output) return {};
  return {output->exit_code, std::move(output->out), std::move(output->err)};
}

std::vector<WorkerRun> run_workers(const std::vector<std::vector<std::string>>& arg_lists) {
  std::vector<platform::Process> started;
  for (const auto& args : arg_lists) {
    if (auto child = start_worker(args)) started.push_back(std::move(*child));
  }
  std::vector<WorkerRun> runs;
  for (auto& child : started) runs.push_back(finish_worker(child));
  return runs;
}

}  // namespace qel::test
