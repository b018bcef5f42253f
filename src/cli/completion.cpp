// qel completion: the shell completion scripts of completion/ (embedded at
// build time, so that the program prints exactly the installed files), and
// the agents' ids that the scripts offer after `qel log` and `qel sync`.
#include <iostream>

#include "commands.hpp"
#include "qel/qel.hpp"

namespace qel::cli {

// Defined in the source that the build generates from completion/.
extern const std::string_view kBashCompletion;
extern const std::string_view kZshCompletion;
extern const std::string_view kFishCompletion;

namespace {

// The ids one a line; nothing at all when there is no home to read, since
// the shell is in the middle of the user's typing. Creates nothing.
int print_agents() {
  try {
    if (home_problem(locate_home())) return 0;
    for (const std::string& id : list_tracked(TrackedKind::Agent)) std::cout << id << '\n';
  } catch (const FatalError&) {
    // No variable names a home: there are no agents to offer.
    return 0;
  }
  return 0;
}

}  // namespace

int completion_command(const std::string& shell) {
  if (shell == kCompletionAgents) return print_agents();
  if (shell == "bash") std::cout << kBashCompletion;
  if (shell == "zsh") std::cout << kZshCompletion;
  if (shell == "fish") std::cout << kFishCompletion;
  return 0;
}

}  // namespace qel::cli
