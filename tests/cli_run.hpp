// The command-line program qel run as a child the way a person runs it,
// for the tests of the program.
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

// Runs qel with `args` in this process's environment (QEL_HOME included),
// its standard output and error on pipes.
inline ProgramRun qel(const std::vector<std::string>& args) {
  auto child = platform::Process::spawn({.program = QEL_PROGRAM, .args = args});
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return {};
  auto output = child->communicate(std::nullopt, std::chrono::milliseconds(100));
  EXPECT_TRUE(output) << output.error().message();
  if (!output) return {};
  return {output->exit_code, output->out, output->err};
}

// Runs qel with `args`, expecting JSON on standard output.
inline nlohmann::json qel_json(const std::vector<std::string>& args, int status) {
  const ProgramRun run = qel(args);
  EXPECT_EQ(run.status, status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  return nlohmann::json::parse(run.out, nullptr, false);
}

}  // namespace qel::test
