// The first worktree request of an agent on a machine. With sync on it asks
// the remote for the agent's branch (one fetch), so that an agent that ran
// on another machine finds its files here before its first commit. Measured
// three ways, each in a home of its own that is bootstrapped before the
// clock starts, synced to a local bare remote: with sync off (the request
// as it was before it asked the remote), with sync on and a remote that
// lacks the branch (a new agent), and with sync on and the branch on the
// remote (an agent that arrives from another machine with its files).
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

struct FirstWorktreeFigures {
  int files = 0;  // files on the remote's branch in the third way
  std::vector<double> sync_off_ms;
  std::vector<double> remote_lacks_ms;
  std::vector<double> remote_has_ms;
};

// Works under `scratch`; `rounds` requests each way, interleaved.
[[nodiscard]] FirstWorktreeFigures measure_first_worktree(const std::filesystem::path& scratch, int rounds);

}  // namespace qel::bench
