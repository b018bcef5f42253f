// The problems the doctor names, each made by its shape in a home where
// agent tolvo has a commit, with what the doctor says about it: the table
// both the doctor's own tests and the command-line program's tests run.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "agent_home.hpp"
#include "qel/doctor.hpp"

namespace qel {
void PrintTo(const DoctorProblem& problem, std::ostream* out);
}  // namespace qel

namespace qel::test {

struct MadeProblem {
  DoctorProblem expected;
  std::shared_ptr<void> held;  // keeps environment changes the problem needs until released
};

struct DoctorShape {
  const char* name;
  const char* check;  // the check that reports the problem (and the only one, in most shapes)
  std::function<MadeProblem(const AgentHome&)> make;
};

[[nodiscard]] const std::vector<DoctorShape>& doctor_shapes();

// A home with agent tolvo, in which the doctor finds nothing.
struct DoctorHome : AgentHome {
  DoctorHome() { commit("tolvo", "a.md", "first"); }
};

}  // namespace qel::test
