// Payload commits in homes with many agents: what one commit of one agent
// costs when the home (and the remote, which collects every agent) holds 1,
// 100 or 1,000 agents, each with its worktree and branch, and its branch
// pushed. The home is made with git's own bulk commands (fast-import, one
// push of every branch), so that a thousand agents take seconds, not the
// minutes their commits through the library would.
//
// Each commit's time is split by git's own trace (GIT_TRACE2_EVENT): the
// remote's share is the time of the remote's processes (upload-pack for the
// fetch, receive-pack for the push, with everything they start); the local
// share is the rest.
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

struct AgentsRun {
  int agents = 0;
  std::vector<double> total_ms;   // each commit
  std::vector<double> remote_ms;  // each commit's remote share
};

struct AgentsFigures {
  int commits = 0;  // per home
  std::vector<AgentsRun> runs;
};

// Works under `scratch`: `commits` payload commits of one agent in each of
// the homes with `sizes` agents.
[[nodiscard]] AgentsFigures measure_agents(const std::filesystem::path& scratch, const std::vector<int>& sizes,
                                           int commits);

}  // namespace qel::bench
