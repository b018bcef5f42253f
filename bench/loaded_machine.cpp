#include "loaded_machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <thread>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

constexpr std::string_view kPayloadFile = "payload.txt";

std::string agent_name(std::size_t process) { return "loaded" + std::to_string(process); }
std::string message(const std::string& agent, int commit) { return agent + " payload " + std::to_string(commit); }
fs::path report_path(const fs::path& root, std::size_t process) {
  return root / ("calls-" + std::to_string(process) + ".txt");
}

// Keeps one core busy until killed: a shell loop that only computes.
int busy_loop() {
  ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
  return 127;
}

// One committing process, in the home under `root`: for each commit, writes
// the payload into the agent's worktree and commits it, timing the call.
// Then writes one line per call to `report`: the milliseconds, 1 or 0 for
// success, and the failure on one line.
int commit_and_report(const fs::path& root, const fs::path& worktree, const std::string& agent, int commits,
                      const fs::path& report) {
  set_variable("QEL_HOME", (root / "home").string());
  std::string lines;
  for (int commit = 0; commit < commits; ++commit) {
    write_text(worktree / kPayloadFile, "payload " + std::to_string(commit) + "\n");
    const auto start = Clock::now();
    const auto done = commit_agent_payload(agent, {std::string(kPayloadFile)}, message(agent, commit));
    const double ms = micros_since(start) / 1000;
    std::string error = done ? "" : debug_string(done.error());
    std::ranges::replace(error, '\n', ' ');
    lines += std::to_string(ms) + (done ? " 1 " : " 0 ") + error + "\n";
  }
  write_text(report, lines);
  return 0;
}

// The calls a committing process reported, in order; stops when the report
// does not hold one well-formed line per commit.
std::vector<LoadedCall> read_report(const fs::path& report, const std::string& agent, int commits) {
  const std::string content = platform::read_file(report).value_or("");
  std::vector<LoadedCall> calls;
  std::string_view rest = content;
  while (!rest.empty() && static_cast<int>(calls.size()) < commits) {
    const std::string_view line = platform::take_line(rest);
    LoadedCall call{.message = message(agent, static_cast<int>(calls.size()))};
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), call.ms);
    const std::string_view fields(end, line.data() + line.size());
    if (error != std::errc() || !(fields.starts_with(" 1 ") || fields.starts_with(" 0 "))) break;
    call.succeeded = fields[1] == '1';
    call.error = fields.substr(3);
    calls.push_back(std::move(call));
  }
  if (static_cast<int>(calls.size()) != commits || !rest.empty()) stop(report.string() + " does not list every call");
  return calls;
}

// The subjects of the commits on the agent's branch, read in its worktree.
std::set<std::string> subjects_on_branch(const fs::path& worktree, const std::string& agent) {
  const ChildRun log = run_child("git", {"-C", worktree.string(), "log", "--format=%s", "a-" + agent});
  if (log.status != 0) stop("git log of a-" + agent + " failed: " + log.err);
  std::set<std::string> subjects;
  std::string_view rest = log.out;
  while (!rest.empty()) subjects.emplace(platform::take_line(rest));
  return subjects;
}

// A home under `root` with sync enabled and one agent per process, each
// with its worktree ready. Result: the worktrees.
std::vector<fs::path> prepare_home(const fs::path& root, std::size_t processes) {
  prepare_synced_home(root);
  std::vector<fs::path> worktrees;
  for (std::size_t process = 0; process < processes; ++process) {
    worktrees.push_back(agent_worktree(agent_name(process)));
  }
  return worktrees;
}

// One process per worktree committing at once in the home under `root`,
// then every call checked against its agent's branch. A commit with the call's
// message appears on the branch only through that call, and nothing takes
// one off (each branch has one writer, so the sync's rebase only moves it
// forward): looking once after all calls tells, for every call, whether its
// commit landed.
LoadedRun commit_from(const fs::path& root, const std::vector<fs::path>& worktrees, int commits) {
  const std::size_t processes = worktrees.size();
  ChildGroup committers;
  for (std::size_t process = 0; process < processes; ++process) {
    committers.start([&, process] {
      return commit_and_report(root, worktrees[process], agent_name(process), commits, report_path(root, process));
    });
  }
  const std::vector<int> statuses = committers.wait_all();
  LoadedRun run{.processes = static_cast<int>(processes)};
  for (std::size_t process = 0; process < processes; ++process) {
    const std::string agent = agent_name(process);
    if (statuses[process] != 0) {
      stop("the process committing for " + agent + " ended with status " + std::to_string(statuses[process]));
    }
    const std::set<std::string> subjects = subjects_on_branch(worktrees[process], agent);
    for (LoadedCall& call : read_report(report_path(root, process), agent, commits)) {
      call.on_branch = subjects.contains(call.message);
      run.calls.push_back(std::move(call));
    }
  }
  return run;
}

}  // namespace

LoadedFigures measure_loaded_machine(const fs::path& scratch, int commits, int processes) {
  LoadedFigures figures{.busy_processes = std::max(1U, std::thread::hardware_concurrency()), .commits = commits};
  // Homes and worktrees are made before the load starts: the figure is
  // about commits, not about setting up.
  const fs::path alone_root = scratch / "loaded-alone";
  const fs::path together_root = scratch / "loaded-together";
  const std::vector<fs::path> alone_worktrees = prepare_home(alone_root, 1);
  const std::vector<fs::path> together_worktrees = prepare_home(together_root, static_cast<std::size_t>(processes));

  ChildGroup busy;
  for (unsigned core = 0; core < figures.busy_processes; ++core) busy.start(busy_loop);
  const std::string load = std::to_string(figures.busy_processes) + " busy processes, ";
  progress("loaded machine: " + load + "1 process x " + std::to_string(commits) + " payload commits");
  figures.alone = commit_from(alone_root, alone_worktrees, commits);
  progress("loaded machine: " + load + std::to_string(processes) + " processes x " + std::to_string(commits) +
           " payload commits at once");
  figures.together = commit_from(together_root, together_worktrees, commits);
  return figures;
}

}  // namespace qel::bench
