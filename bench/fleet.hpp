// The fleet: an agent run the way users run it, on several machines at
// once with several writer processes each. M homes (the machines) share one
// local bare remote and A agents; in each home W writer processes append
// one line per call to each agent's `memory.jsonl` through a held worktree
// and commit it, R rounds over the agents. Measured with the sync waited
// for and with the sync in the background. Afterwards every home syncs
// every agent twice (as `qel sync --now` would), and every line written is
// looked for at the remote's tip and in every home's worktree.
//
// Where a call's time goes is split into the wait for the worktree (the
// hold) and the rest (the commit and, when waited for, its sync); the
// pushes and replays per commit are counted from the homes' reflogs.
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

struct FleetSize {
  int homes = 3;
  int agents = 3;
  int writers = 4;  // per home
  int rounds = 3;
};

struct FleetRun {
  bool background = false;
  std::vector<double> call_ms;   // each call: hold, append, commit (and its sync, when waited for)
  std::vector<double> hold_ms;   // of each call, the wait for the worktree
  int failed = 0;                // calls that returned an error
  double seconds = 0;            // from the first writer's start to the last one's end
  int commits = 0;               // commits the writers made
  int pushes = 0;                // pushes that moved a branch on the remote, every home's
  int replays = 0;               // the remote's commits brought into a branch, every home's
  int lines = 0;                 // lines written
  int missing_at_tip = 0;        // of those, not in the file at the remote's tip
  int missing_in_worktrees = 0;  // over every home's worktree of every agent
};

struct FleetFigures {
  FleetSize size;
  FleetRun waiting;
  FleetRun background;
};

// Works under `scratch`, with `qel_program` as the background sync. Stops
// when a home cannot be set up or a writer ends without reporting.
[[nodiscard]] FleetFigures measure_fleet(const std::filesystem::path& scratch, const FleetSize& size,
                                         const std::filesystem::path& qel_program);

}  // namespace qel::bench
