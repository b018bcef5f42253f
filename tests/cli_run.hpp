// Runs a program as a child and keeps what it did: the tests of the
// command-line program run qel (and the shells that complete it) this way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/platform/process.hpp"

namespace qel::test {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program `options` name, its streams piped, and waits for it.
inline ProgramRun run_program(const platform::SpawnOptions& options) {
  using namespace std::chrono_literals;
  auto child = platform::Process::spawn(options);
  EXPECT_TRUE(child) << options.program << ": " << child.error().message();
  if (!child) return {};
  auto output = child->communicate(std::nullopt, 100ms);
  EXPECT_TRUE(output) << output.error().message();
  if (!output) return {};
  return {output->exit_code, output->out, output->err};
}

// Runs qel with `args` in this process's environment (QEL_HOME included).
inline ProgramRun qel(const std::vector<std::string>& args) {
  return run_program({.program = QEL_PROGRAM, .args = args});
}

// Runs qel with `args`, expecting JSON on standard output.
inline nlohmann::json qel_json(const std::vector<std::string>& args, int status) {
  const ProgramRun run = qel(args);
  EXPECT_EQ(run.status, status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  return nlohmann::json::parse(run.out, nullptr, false);
}

}  // namespace qel::test
