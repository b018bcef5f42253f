// Checks of what the library needs and keeps, each of which says what it
// found and, for every problem, the command that fixes it: git, the home,
// the settings file, the tracked repository and its worktrees, and git
// settings of the user's that reach into the library's repositories.
//
//   for (const qel::DoctorCheck& check : qel::run_doctor()) {
//     for (const auto& problem : check.problems) show(problem.text, problem.fix);
//   }
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qel/export.hpp"

namespace qel {

struct DoctorProblem {
  std::string text;  // what is wrong, on one line
  std::string fix;   // the command that fixes it, for a POSIX shell (Windows: cmd)
  friend bool operator==(const DoctorProblem&, const DoctorProblem&) = default;
};

struct DoctorCheck {
  // "git", "home", "settings", "seed", "origin", "index-locks", "rebases", "worktrees", "git-config"
  std::string name;
  std::string detail;  // what was found, on one line
  std::vector<DoctorProblem> problems;
  // Not run: what it looks at cannot be reached (no git, no home), which an
  // earlier check reports; one cause makes one problem.
  bool skipped = false;
  [[nodiscard]] bool ok() const noexcept { return problems.empty(); }
};

// The version git reports ("2.39.5" of "git version 2.39.5"); nothing when
// git cannot be started or does not answer within 5 s.
[[nodiscard]] QEL_EXPORT std::optional<std::string> git_version();

// git can be started, and its version.
[[nodiscard]] QEL_EXPORT DoctorCheck check_git();
// The home can be found, exists (nothing is created) and a file can be
// written in it.
[[nodiscard]] QEL_EXPORT DoctorCheck check_home();
// settings.json can be read and holds a readable sync record; a
// settings.json.bak beside it can be read.
[[nodiscard]] QEL_EXPORT DoctorCheck check_settings_file();
// The tracked repository, when it exists, has HEAD naming main, and main
// exists.
[[nodiscard]] QEL_EXPORT DoctorCheck check_seed();
// While sync is enabled, origin of the tracked repository points at the
// remote the settings name.
[[nodiscard]] QEL_EXPORT DoctorCheck check_origin();
// No index.lock older than a minute in a worktree's administrative
// directory: git refuses to work in the worktree while it is there.
[[nodiscard]] QEL_EXPORT DoctorCheck check_index_locks();
// No rebase left in progress in a worktree.
[[nodiscard]] QEL_EXPORT DoctorCheck check_rebases();
// Every worktree's administrative directory exists, and every worktree git
// keeps a record of has its directory (none is "prunable").
[[nodiscard]] QEL_EXPORT DoctorCheck check_worktree_admin();
// No setting in the user's git configuration (system, global or command
// line) that the library's repositories do not override and that changes
// what they do: core.excludesFile (git refuses to add ignored payload files),
// core.attributesFile (filters and drivers run on payload files), and
// url.<base>.insteadOf or pushInsteadOf rules that rewrite the sync remote.
[[nodiscard]] QEL_EXPORT DoctorCheck check_git_settings();

// Every check above, in that order. A check that needs git or the home is
// skipped when the git or home check found a problem, so that one cause
// makes one problem. Creates nothing.
[[nodiscard]] QEL_EXPORT std::vector<DoctorCheck> run_doctor();

}  // namespace qel
