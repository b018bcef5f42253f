// qel completion: the shell completion scripts of completion/ (embedded at
// build time, so that the program prints exactly the installed files), and
// the agents' ids and the files of an agent's worktree that the scripts
// offer.
#include <algorithm>
#include <iostream>
#include <vector>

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

// The files under the agent's worktree, relative to it with "/" between
// their parts, sorted; nothing when there is no home or worktree to read.
// Creates nothing.
int print_paths(const std::string& id) {
  namespace fs = std::filesystem;
  try {
    if (home_problem(locate_home())) return 0;
    const auto status = worktree_status(TrackedKind::Agent, id);
    if (!status || status->worktree_missing) return 0;
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(status->path, error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry.depth() == 0 && entry->path().filename() == ".git") {
        entry.disable_recursion_pending();
      } else if (entry->is_regular_file(error)) {
        const std::u8string path = entry->path().lexically_relative(status->path).generic_u8string();
        paths.emplace_back(path.begin(), path.end());
      }
    }
    std::ranges::sort(paths);
    for (const std::string& path : paths) std::cout << path << '\n';
  } catch (const FatalError&) {
    return 0;
  }
  return 0;
}

}  // namespace

int completion_command(const std::string& shell, const std::string& id) {
  if (shell == kCompletionAgents) return print_agents();
  if (shell == kCompletionPaths) return print_paths(id);
  if (shell == "bash") std::cout << kBashCompletion;
  if (shell == "zsh") std::cout << kZshCompletion;
  if (shell == "fish") std::cout << kFishCompletion;
  return 0;
}

}  // namespace qel::cli
