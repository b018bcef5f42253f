// Finds the processes a test started that are still alive. The test marks
// its own environment with a variable of a unique value; every process it
// starts from then on inherits it, and so does everything those start (git,
// its transport helpers, ssh), and /proc/<pid>/environ shows the
// environment each process was started with.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support.hpp"

namespace qel::test {

// The variable that carries the mark. Processes that a test starts but that
// are not part of what it tests (the servers it talks to) are started
// without it.
inline constexpr const char* kRunMarkVariable = "QEL_TEST_RUN_MARK";

class RunMarker {
 public:
  RunMarker();

  // "<pid>: <command line>" of each live process other than this one that
  // carries the mark.
  [[nodiscard]] std::vector<std::string> alive() const;
  // The same, after waiting up to `grace` for them to end: a process that
  // has just been told to end may need a moment.
  [[nodiscard]] std::vector<std::string> left_after(std::chrono::milliseconds grace) const;

 private:
  std::string mark_;  // "<variable>=<value>", as it appears in an environment
  ScopedEnv variable_;
};

}  // namespace qel::test
