// Payload commits on a loaded machine: while they run, every core is kept
// busy by a CPU-bound process of its own (a shell loop), so git gets a
// share of a core, not a core. The figure that matters is how the calls'
// answers compare with the agent's branch afterwards: a call that reported
// a failure although its commit is on the branch tells its caller something
// false (a retry finds nothing to commit), and so does a success whose
// commit is not there.
//
// Two variants: one process committing for one agent, as the commit cycle
// does; then several processes committing at once on one home, each for an
// agent of its own, as agents started side by side do.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qel::bench {

// One call of commit_agent_payload, and what the branch showed afterwards.
struct LoadedCall {
  std::string message;
  double ms = 0;  // the call, its post-commit sync included
  bool succeeded = false;
  bool on_branch = false;  // a commit with this message is on the agent's branch
  std::string error;       // the failure in its debug form
};

struct LoadedRun {
  int processes = 0;
  std::vector<LoadedCall> calls;  // every process's, process after process
};

struct LoadedFigures {
  unsigned busy_processes = 0;
  int commits = 0;  // per committing process
  LoadedRun alone;
  LoadedRun together;
};

// Works under `scratch`: `commits` payload commits from one process, then
// from each of `processes` processes at once, in homes of their own, with
// one busy process per core running throughout. Stops when a process could
// not be started or ended without reporting its calls.
[[nodiscard]] LoadedFigures measure_loaded_machine(const std::filesystem::path& scratch, int commits, int processes);

}  // namespace qel::bench
