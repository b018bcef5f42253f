/*
 * Sets several writer processes per home to append lines to the same agents' files, then checks
 * that the lines survived syncing through one shared bare remote. The measurement goes through
 * twice, once with callers waiting for their sync and once with syncing in the background, each
 * under its own directory. A run prepares the homes, starts the writers, gathers their timings
 * from report files, lets syncing settle and finally compares the remote and the worktrees with
 * the lines that should exist. The current home is process-wide environment state, so the steps
 * that call the library select a home first.
 */
#include "fleet.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFile = "memory.jsonl";
// How long a writer waits for a worktree another writer holds: longer than
// any holder's commit and sync take.
constexpr auto kHoldWait = 120s;
// How long the background syncs may take to push what the writers left.
constexpr auto kBackgroundDrain = 300s;

std::string agent_name(int agent) { return "fleet" + std::to_string(agent); }
fs::path home_dir(const fs::path& root, int home) { return root / ("home-" + std::to_string(home)); }
fs::path seed_of(const fs::path& home) { return home / "psyches" / "tracked" / "seed"; }
// One file per writer, so writers running at once never share a report.
fs::path report_path(const fs::path& root, int home, int writer) {
  return root / ("calls-" + std::to_string(home) + "-" + std::to_string(writer) + ".txt");
}
// The text doubles as the line's identity: the writer appends it and look_at_the_lines builds it
// again to search for it, so the four numbers must stay unique together. Home 1, writer 0, round
// 2, agent 3 gives {"home":1,"writer":0,"round":2,"agent":3}.
std::string line_of(int home, int writer, int round, int agent) {
  return R"({"home":)" + std::to_string(home) + R"(,"writer":)" + std::to_string(writer) + R"(,"round":)" +
         std::to_string(round) + R"(,"agent":)" + std::to_string(agent) + "}";
}

void use_home(const fs::path& root, int home) {
  set_variable("QEL_HOME", home_dir(root, home).string());
  set_variable("COMPUTERNAME", "fleet-" + std::to_string(home));
}

// The remote and every home with sync enabled towards it (in the
// background or not) and every agent's worktree made.
void prepare(const fs::path& root, const FleetSize& size, bool background) {
  const std::string remote = (root / "remote.git").string();
  if (run_child("git", {"init", "--quiet", "--bare", remote}).status != 0)
    stop("git init --bare " + remote + " failed");
  for (int home = 0; home < size.homes; ++home) {
    use_home(root, home);
    if (auto error = save_sync_settings({.state = SyncState::Enabled, .remote_url = remote})) {
      stop("saving the sync settings failed: " + error.message());
    }
    if (auto error = save_background_sync(background)) stop("saving the background setting failed: " + error.message());
    // Made before the clock in run_fleet starts, so the writers' times leave out the first
    // creation of a worktree.
    for (int agent = 0; agent < size.agents; ++agent) {
      if (auto made = ensure_agent_worktree(agent_name(agent)); !made) {
        stop("ensure_agent_worktree failed: " + debug_string(made.error()));
      }
    }
  }
}

// One writer process of one home: each round, for each agent, holds the
// worktree, appends its line and commits it. Reports one line per call:
// the call's milliseconds, the hold's, and 1 or 0 for success.
int write_and_report(const fs::path& root, const FleetSize& size, int home, int writer) {
  use_home(root, home);
  std::string report;
  for (int round = 0; round < size.rounds; ++round) {
    for (int agent = 0; agent < size.agents; ++agent) {
      // The clock starts before the hold, so the call's time includes the time spent waiting for
      // the worktree.
      const auto start = Clock::now();
      auto held = hold_agent_worktree(agent_name(agent), kHoldWait);
      const double hold_ms = micros_since(start) / 1000;
      bool done = false;
      // A failed hold writes nothing, yet its line is still expected later, so it counts as a
      // failed call and also as a missing line.
      if (held) {
        // The stream is a temporary that closes at the end of this statement, so the line is in
        // the file before the commit below reads it. Append mode keeps the lines of other writers.
        std::ofstream(held->path() / kFile, std::ios::app) << line_of(home, writer, round, agent) << '\n';
        done = std::move(*held).commit({std::string(kFile)}, "line " + std::to_string(round)).has_value();
      }
      report += std::to_string(micros_since(start) / 1000) + " " + std::to_string(hold_ms) + (done ? " 1\n" : " 0\n");
    }
  }
  write_text(report_path(root, home, writer), report);
  return 0;
}

// Parses what write_and_report wrote. In "12.500000 3.250000 1" the first number ends at a space,
// which is skipped, and after the second exactly two characters must remain, the space and the
// flag. A malformed line breaks out before it is counted, so the check at the end stops the run,
// as it does for an absent or short report or one with extra lines.
void read_report(const fs::path& report, int calls, FleetRun& run) {
  const std::string content = platform::read_file(report).value_or("");
  std::string_view rest = content;
  int read = 0;
  for (; !rest.empty() && read < calls; ++read) {
    const std::string_view line = platform::take_line(rest);
    double call = 0;
    double hold = 0;
    const char* const end = line.data() + line.size();
    const auto first = std::from_chars(line.data(), end, call);
    if (first.ec != std::errc() || first.ptr == end) break;
    const auto second = std::from_chars(first.ptr + 1, end, hold);
    if (second.ec != std::errc() || end - second.ptr != 2) break;
    run.call_ms.push_back(call);
    run.hold_ms.push_back(hold);
    if (second.ptr[1] == '1') {
      ++run.commits;
    } else {
      ++run.failed;
    }
  }
  if (read != calls || !rest.empty()) stop(report.string() + " does not list every call");
}

// Waits until no home's background sync runs and nothing waits for one.
void drain_background(const fs::path& root, const FleetSize& size) {
  // One deadline covers all homes together, not each in turn. The message below spells out the 300
  // s, so change it along with kBackgroundDrain.
  const auto deadline = Clock::now() + kBackgroundDrain;
  for (int home = 0; home < size.homes; ++home) {
    use_home(root, home);
    for (;;) {
      const BackgroundSyncStatus status = background_sync_status();
      if (!status.running && status.waiting.empty()) break;
      if (Clock::now() > deadline) stop("the background syncs did not finish within 300 s");
      std::this_thread::sleep_for(100ms);
    }
  }
}

// Every home syncs every agent, twice over, as `qel sync --now` would.
void sync_everywhere(const fs::path& root, const FleetSize& size) {
  // One pass is not enough: home 0 syncs before the later homes have pushed, so it can lack their
  // lines until its second turn. Results are dropped because a sync that fails shows up as missing
  // lines.
  for (int pass = 0; pass < 2; ++pass) {
    for (int home = 0; home < size.homes; ++home) {
      use_home(root, home);
      for (int agent = 0; agent < size.agents; ++agent) (void)sync_agent(agent_name(agent), /*ignore_back_off=*/true);
    }
  }
}

// A set ignores order and repetition, so a line that a replay doubled still counts simply as
// present.
std::set<std::string> lines_in(std::string_view text) {
  std::set<std::string> lines;
  while (!text.empty()) lines.emplace(platform::take_line(text));
  return lines;
}

// The reflog subjects of `ref` in the home's bare repository.
std::vector<std::string> reflog(const fs::path& home, const std::string& ref) {
  const ChildRun log = run_child("git", {"-C", seed_of(home).string(), "reflog", "show", "--format=%gs", ref});
  std::vector<std::string> subjects;
  std::string_view rest = log.out;
  while (!rest.empty()) subjects.emplace_back(platform::take_line(rest));
  return subjects;
}

// Counts what is missing, and the pushes and replays the reflogs tell of.
void look_at_the_lines(const fs::path& root, const FleetSize& size, FleetRun& run) {
  const std::string remote = (root / "remote.git").string();
  for (int agent = 0; agent < size.agents; ++agent) {
    const std::string branch = "a-" + agent_name(agent);
    // The status is not checked: if the branch or file is absent, the output is empty and each
    // expected line counts as missing.
    const std::set<std::string> tip =
        lines_in(run_child("git", {"--git-dir", remote, "show", branch + ":" + std::string(kFile)}).out);
    std::vector<std::set<std::string>> worktrees;
    for (int home = 0; home < size.homes; ++home) {
      const fs::path dir = home_dir(root, home);
      const fs::path file = dir / "psyches" / "tracked" / "agents" / agent_name(agent) / kFile;
      worktrees.push_back(lines_in(platform::read_file(file).value_or("")));
      for (const std::string& subject : reflog(dir, "refs/remotes/origin/" + branch)) {
        // Git gives this subject to the remote-tracking branch when a push moves it; a fetch
        // leaves another, so only this home's own pushes count.
        if (subject.starts_with("update by push")) ++run.pushes;
      }
      for (const std::string& subject : reflog(dir, "refs/heads/" + branch)) {
        // Besides plain commits and the branch's creation, whatever moved the local branch counts
        // as a replay, such as a finished rebase.
        if (!subject.starts_with("commit") && !subject.starts_with("branch:")) ++run.replays;
      }
    }
    for (int home = 0; home < size.homes; ++home) {
      for (int writer = 0; writer < size.writers; ++writer) {
        for (int round = 0; round < size.rounds; ++round) {
          const std::string line = line_of(home, writer, round, agent);
          ++run.lines;
          if (!tip.contains(line)) ++run.missing_at_tip;
          // Counted once per home that lacks the line. With 2 homes, 3 writers, 4 rounds and 5
          // agents there are 120 lines, so up to 120 can be missing at the tip but up to 240 in
          // worktrees.
          for (const auto& lines : worktrees) {
            if (!lines.contains(line)) ++run.missing_in_worktrees;
          }
        }
      }
    }
  }
}

FleetRun run_fleet(const fs::path& root, const FleetSize& size, bool background) {
  FleetRun run{.background = background};
  prepare(root, size, background);
  const std::string mode = background ? "in the background" : "waited for";
  progress("fleet: " + std::to_string(size.homes) + " homes x " + std::to_string(size.agents) + " agents x " +
           std::to_string(size.writers) + " writers x " + std::to_string(size.rounds) + " rounds, sync " + mode);
  const auto start = Clock::now();
  ChildGroup writers;
  for (int home = 0; home < size.homes; ++home) {
    for (int writer = 0; writer < size.writers; ++writer) {
      writers.start([&, home, writer] { return write_and_report(root, size, home, writer); });
    }
  }
  const std::vector<int> statuses = writers.wait_all();
  // Taken before the drain, so in background mode it leaves out the pushes still outstanding when
  // the writers end.
  run.seconds = micros_since(start) / 1e6;
  for (const int status : statuses) {
    if (status != 0) stop("a fleet writer ended with status " + std::to_string(status));
  }
  for (int home = 0; home < size.homes; ++home) {
    for (int writer = 0; writer < size.writers; ++writer) {
      read_report(report_path(root, home, writer), size.rounds * size.agents, run);
    }
  }
  // The order matters: background syncs finish first, then the explicit syncs spread the lines,
  // and only then are they counted. The push and replay counts therefore include those made by
  // both steps.
  if (background) drain_background(root, size);
  sync_everywhere(root, size);
  look_at_the_lines(root, size, run);
  return run;
}

}  // namespace

FleetFigures measure_fleet(const fs::path& scratch, const FleetSize& size, const fs::path& qel_program) {
  // Set before either run so that the writer processes inherit it, and kept until both have
  // finished.
  const ScopedEnv program("QEL_SYNC_PROGRAM", qel_program.string());
  FleetFigures figures{.size = size};
  figures.waiting = run_fleet(scratch / "fleet-waiting", size, false);
  figures.background = run_fleet(scratch / "fleet-background", size, true);
  return figures;
}

}  // namespace qel::bench
