// Payload commits in homes with many agents: what one commit of one agent
// costs when the home (and the remote, which collects every agent) holds 1,
// 100 or 1,000 agents, each with its worktree and branch, and its branch
// pushed. Each size is measured in two kinds of home:
// - bulk: made with git's own bulk commands (fast-import, one push of every
//   branch), so that a thousand agents take seconds; their objects lie in
//   one pack;
// - grown: made the way use makes it, one payload commit of each agent
//   through the library, each pushed by its sync, so that the home holds
//   what such commits leave (loose objects and references, and whatever
//   the library's housekeeping made of them). One home grows from size to
//   size.
//
// Each commit's time is split: the remote's share is the CPU time of the
// remote's processes (upload-pack for the look at the remote, receive-pack
// for the push, with everything they start); the local share is the rest.
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

enum class HomeKind { Bulk, Grown };

struct AgentsRun {
  HomeKind kind = HomeKind::Bulk;
  int agents = 0;
  std::vector<double> total_ms;   // each commit
  std::vector<double> remote_ms;  // each commit's remote share
  // Each commit's CPU time: of this process and every process it started,
  // the remote's included. Less swayed by a loaded machine than the time.
  std::vector<double> cpu_ms;
};

struct AgentsFigures {
  int commits = 0;  // per home
  std::vector<AgentsRun> runs;
};

// Works under `scratch`: `commits` payload commits of one agent in each of
// the homes with `sizes` agents (ascending), bulk ones first, then grown.
[[nodiscard]] AgentsFigures measure_agents(const std::filesystem::path& scratch, const std::vector<int>& sizes,
                                           int commits);

}  // namespace qel::bench
