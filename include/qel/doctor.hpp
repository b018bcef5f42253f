// Checks of what the library needs and keeps, each of which says what it
// found and, for every problem, the command that fixes it: git, the home,
// the settings file, the tracked repository and its worktrees, and git
// settings of the user's that reach into the library's repositories.
//
//   for (const qel::DoctorCheck& check : qel::run_doctor()) {
//     for (const auto& problem : check.problems) show(problem.text, problem.fix);
//   }
//
// Defined in src/common/doctor/doctor.cpp; refused_push_problem in
// secret_checks.cpp, beside the check that finds such a push;
// agent_sync_problem in sync_checks.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"
#include "qel/sync.hpp"

namespace qel {

struct DoctorProblem {
  std::string text;  // what is wrong, on one line
  std::string fix;   // the command that fixes it, for a POSIX shell (Windows: cmd)
  friend bool operator==(const DoctorProblem&, const DoctorProblem&) = default;
};

struct DoctorCheck {
  // "git", "home", "settings", "seed", "origin", "index-locks", "rebases", "worktrees", "git-config",
  // "secrets", "agent-syncs"
  std::string name;
  std::string detail;  // what was found, on one line
  std::vector<DoctorProblem> problems;
  // Not run: what it looks at cannot be reached (no git, no home), which an
  // earlier check reports; one cause makes one problem.
  bool skipped = false;
  [[nodiscard]] bool ok() const noexcept { return problems.empty(); }
};

// The check named `name` alone ("settings": what mends settings.json),
// whatever the others find; nothing for a name that is no check's. Creates
// nothing.
[[nodiscard]] QEL_EXPORT std::optional<DoctorCheck> run_doctor_check(std::string_view name);

// Every check, in the order of the names above. A check that needs git or
// the home is skipped when the git or home check found a problem, so that
// one cause makes one problem. Creates nothing.
[[nodiscard]] QEL_EXPORT std::vector<DoctorCheck> run_doctor();

// The problem a push the remote refused for a secret makes (an agent's own
// sync record's last failure, or the home's as older versions kept it; see
// qel/secret_guard.hpp), with the commands that
// take the secret out of the commits not on the remote and sync again;
// nothing when the record holds no such refusal. The "secrets" check
// reports it too. Lives in src/common/doctor/secret_checks.cpp.
[[nodiscard]] QEL_EXPORT std::optional<DoctorProblem> refused_push_problem();

// The problem of an agent in trouble of its own (qel::agent_sync_troubles),
// with what fixes it: for a push refused for a secret what
// refused_push_problem says, else the remote's words and the sync to run
// once it is mended. Creates nothing.
[[nodiscard]] QEL_EXPORT DoctorProblem agent_sync_problem(const AgentSyncTrouble& trouble);

}  // namespace qel
