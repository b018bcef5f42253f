// The benchmark's figures, the targets they are held to, and their two
// forms: a table for people and one JSON object for scripts.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agents.hpp"
#include "commit_cycle.hpp"
#include "first_worktree.hpp"
#include "fleet.hpp"
#include "loaded_machine.hpp"
#include "peak_rss.hpp"
#include "runner_figures.hpp"
#include "secret_guard.hpp"
#include "stalled_remote.hpp"

namespace qel::bench {

// Where the figures came from.
struct Machine {
  unsigned cores = 0;
  std::string cpu;
  std::string kernel;
  std::string git;
  std::string load_average;  // /proc/loadavg when the run started
};
[[nodiscard]] Machine describe_machine();

struct Figures {
  Machine machine;
  int rounds = 0;
  RunnerFigures runner;
  CommitCycleFigures commit_cycle;
  LimitFigures limit;
  ConcurrencyFigures concurrency;
  std::string scenario_program;
  std::optional<PeakRss> memory;
  LoadedFigures loaded;
  FirstWorktreeFigures first_worktree;
  AgentsFigures agents;
  SecretGuardFigures secret_guard;
  StalledRemoteFigures stalled_remote;
  FleetFigures fleet;
};

[[nodiscard]] std::string table(const Figures& figures);
[[nodiscard]] nlohmann::ordered_json to_json(const Figures& figures);

// The same for a run that measured the secret guard alone (--only
// secret-guard): the machine, that figure and its target.
[[nodiscard]] std::string secret_guard_table(const Machine& machine, const SecretGuardFigures& figures);
[[nodiscard]] nlohmann::ordered_json secret_guard_json(const Machine& machine, const SecretGuardFigures& figures);

// The same for the agents figure alone (--only agents).
[[nodiscard]] std::string agents_table(const Machine& machine, const AgentsFigures& figures);
[[nodiscard]] nlohmann::ordered_json agents_only_json(const Machine& machine, const AgentsFigures& figures);
[[nodiscard]] std::string stalled_remote_table(const Machine& machine, const StalledRemoteFigures& figures);
[[nodiscard]] nlohmann::ordered_json stalled_remote_only_json(const Machine& machine,
                                                              const StalledRemoteFigures& figures);
[[nodiscard]] std::string fleet_table(const Machine& machine, const FleetFigures& figures);
[[nodiscard]] nlohmann::ordered_json fleet_only_json(const Machine& machine, const FleetFigures& figures);

}  // namespace qel::bench
