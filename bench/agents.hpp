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
//   the library's housekeeping made of them); the remote holds every
//   agent's objects and references loose too, until its own gc comes due
//   (at 6,700 loose objects). The grown homes are measured once more after
//   their remotes' gc, which names the remote's share of the growth.
//
// Every home is made first; then they take turns, one commit each. Each
// commit's time is split: the remote's share is the CPU time of the
// remote's processes (receive-pack for the push, upload-pack for a fetch,
// with everything they start); the local share is the rest.
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

// GrownTidyRemote: a grown home once more, after its remote's own gc.
enum class HomeKind { Bulk, Grown, GrownTidyRemote };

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
// the homes with `sizes` agents (ascending), bulk ones first, then grown,
// then the grown ones with their remotes tidied.
[[nodiscard]] AgentsFigures measure_agents(const std::filesystem::path& scratch, const std::vector<int>& sizes,
                                           int commits);

}  // namespace qel::bench
