// The commit cycle: payload commits of one agent with sync enabled, made by
// the library, against a bash script that runs exactly the command lines the
// library ran for the same commits, each side in a home of its own.
//
// A counting pass (not timed) runs the library with stand-ins for `git` and
// `hostname` first on PATH that log every run and hand it to the real
// program. One script per commit is generated from that log, then checked:
// run under the same stand-ins, the scripts must issue the same command
// lines in the same order. The timed rounds then alternate: library commit,
// script commit, library commit...
//
// A third side is the script a user would write from the description of a
// synced payload commit, each step on every commit: add, the stamp (the
// host name and four git queries about the current directory), commit,
// stash, fetch, rebase onto origin's branch, push. It takes its turn with
// the other two in a home of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qel::bench {

struct CommitCycleFigures {
  int commits = 0;
  std::vector<double> library_ms;  // per commit, one value per round
  std::vector<double> script_ms;
  std::vector<double> described_ms;  // the described script's
  // Processes per side over the counting pass, all commits together.
  std::size_t library_git_runs = 0;
  std::size_t script_git_runs = 0;
  std::size_t library_other_runs = 0;  // `hostname`, for the commit stamp
  std::size_t script_other_runs = 0;
  // The library's processes (git and hostname) of each commit of the
  // counting pass: the first sets up what later commits find done.
  std::vector<double> library_runs_per_commit;
  // The script issued the library's command lines, in the same order.
  bool same_command_lines = false;
};

// Works under `scratch`; stops when a side fails to commit and push. A
// non-empty `scripts_copy` directory gets a copy of the generated scripts.
[[nodiscard]] CommitCycleFigures measure_commit_cycle(const std::filesystem::path& scratch, int commits, int rounds,
                                                      const std::filesystem::path& scripts_copy);

}  // namespace qel::bench
