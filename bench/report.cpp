/*
 * Turns measured figures into the bench's two outputs: a plain-text report that ends in a markdown
 * table of targets, and an ordered JSON object. table() and to_json() both start from one Summary
 * of medians, ratios and loaded-call counts, while the helpers for single figures work out theirs
 * from the raw samples. Verdicts live in Target values, which pair the measured text with its
 * limit and a met flag, and both outputs render the same list. The reports of one figure alone
 * reuse these helpers. Apart from describe_machine(), which runs git and reads /proc, the code
 * only computes and formats, with no shared state.
 */
#include "report.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "support.hpp"

namespace qel::bench {
namespace {

// Peak memory arrives in KiB, so 12288 KiB is shown as 12.0 MiB, and the 16 MiB target compares
// with 16 * 1024 KiB.
constexpr double kKibPerMib = 1024;

// The calls of one loaded-machine run, counted by what they answered and
// what the branch showed.
struct LoadedSummary {
  // summarise() puts each call into exactly one of the four counters that follow, so made,
  // failed_but_landed, failed and made_but_missing add up to calls.
  std::size_t calls = 0;
  std::size_t made = 0;               // success, commit on the branch
  std::size_t failed_but_landed = 0;  // failure, commit on the branch
  std::size_t failed = 0;             // failure, no commit
  std::size_t made_but_missing = 0;   // success, no commit
  std::vector<double> ms;             // each call's time, in order
  double median_ms = 0, max_ms = 0;
  // Being a map, it lists the texts in alphabetical order in the report, not by how often they
  // occurred.
  std::map<std::string, std::size_t> errors;  // each failure's text, how often
  // A failure without a commit is a true answer, so `failed` plays no part here: only an answer
  // that contradicts the branch counts.
  [[nodiscard]] bool answers_match_branch() const { return failed_but_landed == 0 && made_but_missing == 0; }
};

// The figures every form shows, worked out once.
struct Summary {
  // Runner times are microseconds per call, commit cycle times milliseconds per commit. In the
  // ratios the library's time is on top, so a value below 1 means the library was faster.
  double library_us = 0, bash_us = 0, bare_us = 0;
  double ratio_vs_bash = 0, ratio_vs_bare = 0;
  double library_ms = 0, script_ms = 0, commit_ratio = 0;
  double described_ms = 0, described_ratio = 0;
  // Processes started per commit. The "other" counts are what both outputs label as hostname
  // processes.
  double library_git_per_commit = 0, script_git_per_commit = 0;
  double library_other_per_commit = 0, script_other_per_commit = 0;
  double past_limit_median_ms = 0, past_limit_max_ms = 0;
  // One thread's time over that of several threads for the same number of calls, so here a larger
  // value is better, unlike the ratios above.
  double run_git_speed_up = 0, spawn_speed_up = 0;
  LoadedSummary loaded_alone, loaded_together;
};

// Sorts the calls by two independent facts, what the call answered and whether its commit was
// found on the branch, and keeps the raw times in call order for the JSON.
LoadedSummary summarise(const LoadedRun& run) {
  LoadedSummary s{.calls = run.calls.size()};
  for (const LoadedCall& call : run.calls) {
    s.ms.push_back(call.ms);
    if (call.succeeded) {
      // The conditional yields the counter itself rather than a copy of its value, so the
      // increment lands in `s`.
      ++(call.on_branch ? s.made : s.made_but_missing);
    } else {
      // Counted for both kinds of failure, so the counts in `errors` add up to failed_but_landed +
      // failed.
      ++s.errors[call.error];
      ++(call.on_branch ? s.failed_but_landed : s.failed);
    }
  }
  s.median_ms = median(s.ms);
  s.max_ms = maximum(s.ms);
  return s;
}

// One home of the agents figure: medians of the commits' times and shares.
struct AgentsShares {
  // shares_of() fills these five doubles by position. Reordering the fields without reordering its
  // return statement would still compile and would swap the figures.
  double total_ms = 0, local_ms = 0, remote_ms = 0;
  double cpu_ms = 0, local_cpu_ms = 0;
};

// The three lists are parallel, one entry per commit. The loop runs over total_ms and indexes the
// other two without a check, so they must be at least as long.
AgentsShares shares_of(const AgentsRun& run) {
  std::vector<double> local;
  std::vector<double> local_cpu;
  for (std::size_t commit = 0; commit < run.total_ms.size(); ++commit) {
    // The remote's part is taken off commit by commit, before the median, because a median of
    // differences is not the difference of medians. Totals 10, 20, 60 with remotes 1, 15, 5 leave
    // 9, 5, 55 and a median of 9, whereas the medians subtracted would give 20 - 5 = 15.
    local.push_back(run.total_ms[commit] - run.remote_ms[commit]);
    // The same remote figure comes off the CPU time as well: it is itself CPU time of the remote's
    // git processes, which the commit's total CPU includes.
    local_cpu.push_back(run.cpu_ms[commit] - run.remote_ms[commit]);
  }
  return {median(run.total_ms), median(local), median(run.remote_ms), median(run.cpu_ms), median(local_cpu)};
}

// Each kind of home: its name in the JSON, and how the report heads it.
struct KindWords {
  HomeKind kind;
  const char* name;
  const char* heading;
};
// The order of the rows is the order of the sections and targets in the report. Those loops walk
// this table, so a new HomeKind shows up there only once it has a row here.
constexpr KindWords kHomeKinds[] = {
    {HomeKind::Bulk, "bulk", "made in bulk"},
    {HomeKind::Grown, "grown", "grown by payload commits"},
    {HomeKind::GrownTidyRemote, "grown-tidy-remote", "grown by payload commits, its remote after its own gc"},
};

const KindWords& words_of(HomeKind kind) {
  for (const KindWords& words : kHomeKinds) {
    if (words.kind == kind) return words;
  }
  // Reached only by a kind without a row in the table; agents_json() would then label that home
  // with the first row's name.
  return kHomeKinds[0];
}

// The homes of one kind, smallest first.
std::vector<const AgentsRun*> homes_of(const AgentsFigures& a, HomeKind kind) {
  // Nothing is sorted here: the homes keep the order of a.runs. The callers take the front as the
  // one-agent base and the back as the largest home, so the runs must be recorded in ascending
  // size. The pointers lead into a.runs and are valid only as long as it is unchanged.
  std::vector<const AgentsRun*> homes;
  for (const AgentsRun& run : a.runs) {
    if (run.kind == kind) homes.push_back(&run);
  }
  return homes;
}

// Both sides must have made the same number of calls, or the quotient means nothing. With medians
// of 800 ms on one thread and 200 ms on several, the speed-up is 4.
double speed_up(const ThreadedRuns& one, const ThreadedRuns& many) {
  return median(one.wall_ms) / median(many.wall_ms);
}

// CPU time of the process and its children per call: the median over rounds.
double cpu_ms_per_call(const ThreadedRuns& runs, int calls) {
  // Wall time multiplied by the mean number of busy CPUs gives CPU time: 400 ms with 4 CPUs busy
  // over 800 calls is 2 ms per call. `calls` is the total over all threads in one round, not the
  // count per thread, and must not be 0.
  std::vector<double> per_call;
  for (std::size_t round = 0; round < runs.wall_ms.size(); ++round) {
    per_call.push_back(runs.wall_ms[round] * runs.cpus_busy[round] / calls);
  }
  return median(per_call);
}

// Works out once what the text report, the JSON and the targets all quote, so that they cannot
// disagree. Each ratio divides two medians; it is not a median of the ratios per round.
Summary summarise(const Figures& f) {
  Summary s;
  s.library_us = median(f.runner.library_us);
  s.bash_us = median(f.runner.bash_us);
  s.bare_us = median(f.runner.bare_us);
  s.ratio_vs_bash = s.library_us / s.bash_us;
  s.ratio_vs_bare = s.library_us / s.bare_us;
  const auto& c = f.commit_cycle;
  s.library_ms = median(c.library_ms);
  s.script_ms = median(c.script_ms);
  s.commit_ratio = s.library_ms / s.script_ms;
  s.described_ms = median(c.described_ms);
  s.described_ratio = s.library_ms / s.described_ms;
  // The count is converted before dividing, so 7 runs over 2 commits give 3.5 and not 3. The
  // fraction matters, since a process started only in some commits shows up there.
  const auto per_commit = [&](std::size_t runs) { return static_cast<double>(runs) / c.commits; };
  s.library_git_per_commit = per_commit(c.library_git_runs);
  s.script_git_per_commit = per_commit(c.script_git_runs);
  s.library_other_per_commit = per_commit(c.library_other_runs);
  s.script_other_per_commit = per_commit(c.script_other_runs);
  s.past_limit_median_ms = median(f.limit.past_limit_ms);
  s.past_limit_max_ms = maximum(f.limit.past_limit_ms);
  s.run_git_speed_up = speed_up(f.concurrency.run_git_one, f.concurrency.run_git_threads);
  s.spawn_speed_up = speed_up(f.concurrency.spawn_one, f.concurrency.spawn_threads);
  s.loaded_alone = summarise(f.loaded.alone);
  s.loaded_together = summarise(f.loaded.together);
  return s;
}

std::string fixed(double value, int decimals) {
  // snprintf never writes past the buffer and always ends the text, so a number longer than 63
  // characters would be cut short, not overflow.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One row of the verdict table. `met` is worked out where the target is made, from the raw
// numbers; `target` and `value` are text for the reader and are not parsed again. The limit
// therefore stands twice, in the text and in the comparison, and both must change together.
struct Target {
  std::string figure;
  std::string target;
  std::string value;
  bool met = false;
};

std::string processes(int count) { return std::to_string(count) + (count == 1 ? " process" : " processes"); }

// The loaded machine's target: every call's answer matches the branch.
Target loaded_target(const LoadedRun& run, const LoadedSummary& l) {
  // Failures without a commit are quoted for context although they do not decide the verdict,
  // which comes from answers_match_branch().
  std::string value = std::to_string(l.failed_but_landed) + " of " + std::to_string(l.calls) +
                      " calls failed with their commit on the branch (" + std::to_string(l.failed) + " failed without)";
  // The opposite mismatch, a success without its commit, is mentioned only when it happened; it
  // makes the target missed just the same.
  if (l.made_but_missing != 0) value += ", " + std::to_string(l.made_but_missing) + " made but not on the branch";
  value += "; median " + fixed(l.median_ms, 0) + " ms, maximum " + fixed(l.max_ms, 0) + " ms";
  return {"loaded machine, " + processes(run.processes) + (run.processes == 1 ? "" : " at once"),
          "no failure whose commit landed, no success without one", value, l.answers_match_branch()};
}

// Per kind of home, a commit's local share and its total in the largest
// home against the home of one agent.
std::vector<Target> agents_targets(const AgentsFigures& a) {
  // Yields one target for each row of kHomeKinds, measured or not, so the table has the same
  // number of rows whatever sizes were asked for.
  std::vector<Target> targets;
  for (const auto& [kind, name, heading] : kHomeKinds) {
    const auto homes = homes_of(a, kind);
    const std::string figure = std::string("commit in a home ") + heading;
    constexpr std::string_view kTarget = "local ratio <= 1.25, total ratio <= 1.50";
    // A ratio needs two homes. With a single size, as with `--agents 1`, the target is reported as
    // not measured and not met, so that a gap cannot pass for a success.
    if (homes.size() < 2) {
      targets.push_back({figure, std::string(kTarget), "not measured", false});
      continue;
    }
    // The first home serves as the base and the last as the largest. Sizes in between appear in
    // agents_lines() but do not affect the verdict.
    const AgentsShares base = shares_of(*homes.front());
    const AgentsShares most = shares_of(*homes.back());
    // With a local share of 20 ms in the base home and 24 ms in the largest the ratio is 1.20,
    // within 1.25. The total has the looser limit of 1.50, and both must hold.
    const double local = most.local_ms / base.local_ms;
    const double total = most.total_ms / base.total_ms;
    targets.push_back({figure + ", " + std::to_string(homes.back()->agents) + " agents vs 1", std::string(kTarget),
                       "local " + fixed(local, 2) + ", total " + fixed(total, 2), local <= 1.25 && total <= 1.5});
  }
  return targets;
}

// Prints every home of a kind, with ratios to the first home of that same kind; kinds are not
// compared with each other.
std::string agents_lines(const AgentsFigures& a) {
  std::string out =
      "agents, " + std::to_string(a.commits) +
      " payload commits of one agent per home, every agent's branch here and on a local bare remote; "
      "medians, remote = CPU of the remote's git processes, local = the rest; CPU = of every process of the commit\n";
  for (const auto& [kind, name, heading] : kHomeKinds) {
    const auto homes = homes_of(a, kind);
    // Skipping a kind without homes also protects homes.front() below, which is undefined on an
    // empty vector. A single home is enough here: it is its own base, and its ratios print as
    // 1.00.
    if (homes.empty()) continue;
    const AgentsShares base = shares_of(*homes.front());
    out += std::string("  home ") + heading + "\n";
    for (const AgentsRun* run : homes) {
      const AgentsShares shares = shares_of(*run);
      out += "    " + std::to_string(run->agents) + (run->agents == 1 ? " agent:  " : " agents: ") +
             fixed(shares.total_ms, 1) + " ms/commit (local " + fixed(shares.local_ms, 1) + ", remote " +
             fixed(shares.remote_ms, 1) + ")   ratio to 1 agent: local " + fixed(shares.local_ms / base.local_ms, 2) +
             ", remote " + fixed(shares.remote_ms / base.remote_ms, 2) + ", total " +
             fixed(shares.total_ms / base.total_ms, 2) + "; CPU " + fixed(shares.cpu_ms, 1) + " ms/commit (local " +
             fixed(shares.local_cpu_ms, 1) + "), ratio: local " + fixed(shares.local_cpu_ms / base.local_cpu_ms, 2) +
             ", total " + fixed(shares.cpu_ms / base.cpu_ms, 2) + "\n";
    }
  }
  return out;
}

// Lists the homes in the order they were measured, kinds mixed, with the kind as a field. The
// medians come first, then the values of every commit, so that a reader can work out other
// statistics.
nlohmann::ordered_json agents_json(const AgentsFigures& a) {
  // Created explicitly as an array, so that with no runs it is written as [] and not as null.
  nlohmann::ordered_json homes = nlohmann::ordered_json::array();
  for (const AgentsRun& run : a.runs) {
    const AgentsShares shares = shares_of(run);
    homes.push_back({{"kind", words_of(run.kind).name},
                     {"agents", run.agents},
                     {"total_ms_per_commit", shares.total_ms},
                     {"local_ms_per_commit", shares.local_ms},
                     {"remote_ms_per_commit", shares.remote_ms},
                     {"cpu_ms_per_commit", shares.cpu_ms},
                     {"local_cpu_ms_per_commit", shares.local_cpu_ms},
                     {"commits_total_ms", run.total_ms},
                     {"commits_remote_ms", run.remote_ms},
                     {"commits_cpu_ms", run.cpu_ms}});
  }
  return {{"commits_per_home", a.commits}, {"homes", std::move(homes)}};
}

// Floating point on purpose, so that sizes which are not whole MiB keep their fraction.
constexpr double kBytesPerMib = 1024.0 * 1024.0;

// Per MiB of the file each commit scanned.
double per_mib(double ms, std::size_t bytes) { return ms * kBytesPerMib / static_cast<double>(bytes); }

// What the guard adds to a commit, per MiB scanned: its own work, timed
// alone (git's time varies more between commits than the guard takes).
Target secret_guard_target(const SecretGuardFigures& g) {
  // This value alone is held against the limit. A guard median of 4 ms on a 2 MiB file gives 2 ms
  // per MiB.
  const double guard = per_mib(median(g.guard_ms), g.file_bytes);
  // Shown next to the verdict but not judged. It can be negative when git's own variation between
  // commits exceeds what the guard adds.
  const double commits = per_mib(median(g.guard_on_ms) - median(g.guard_off_ms), g.file_bytes);
  return {"secret guard, time it adds to a payload commit", "<= 5 ms per MiB scanned",
          fixed(guard, 2) + " ms per MiB (commit medians on - off: " + fixed(commits, 1) + " ms)", guard <= 5};
}

// The figure's lines of the table.
std::string secret_guard_lines(const SecretGuardFigures& g) {
  // The lines show whole commits first, then the guard's own work, then the scan alone, going from
  // what a user notices down to the part that does the matching. The number of commits is taken
  // from the guard-on list, so both lists are expected to have the same length.
  const double off = median(g.guard_off_ms);
  const double on = median(g.guard_on_ms);
  std::string out = "secret guard, " + std::to_string(g.guard_on_ms.size()) + " payload commits of a " +
                    fixed(static_cast<double>(g.file_bytes) / kBytesPerMib, 1) +
                    " MiB file each way, taking turns, synced to a local bare remote\n";
  out += "  guard off   " + fixed(off, 1) + " ms/commit\n";
  // The plus sign is added by hand because the formatted number brings only a minus: on 52 and off
  // 50 give "+2.0", on 48 and off 50 give "-2.0".
  out += "  guard on    " + fixed(on, 1) + " ms/commit   " + (on >= off ? "+" : "") + fixed(on - off, 1) + " ms\n";
  out += "  the guard's own work in a commit (settings.json, the file read and scanned): " +
         fixed(per_mib(median(g.guard_ms), g.file_bytes), 2) + " ms per MiB; the scan alone " +
         fixed(per_mib(median(g.scan_ms), g.file_bytes), 2) + " ms per MiB\n";
  // These scans have sizes of their own, so each is divided by its shape's bytes and not by the
  // size of the committed file.
  for (const ShapeScan& shape : g.shapes) {
    out += "  the scan alone of " + fixed(static_cast<double>(shape.bytes) / kBytesPerMib, 0) + " MiB, " + shape.shape +
           ": " + fixed(per_mib(median(shape.ms), shape.bytes), 2) + " ms per MiB\n";
  }
  return out;
}

nlohmann::ordered_json secret_guard_figure_json(const SecretGuardFigures& g) {
  // Medians and rates first, then the raw commit times of both sides. The scan rates per shape are
  // built by a lambda called on the spot, because their number is known only at run time.
  return {{"file_bytes", g.file_bytes},
          {"guard_off_ms_per_commit", median(g.guard_off_ms)},
          {"guard_on_ms_per_commit", median(g.guard_on_ms)},
          {"guard_ms_per_mib", per_mib(median(g.guard_ms), g.file_bytes)},
          {"scan_ms_per_mib", per_mib(median(g.scan_ms), g.file_bytes)},
          {"scan_ms_per_mib_by_shape",
           [&] {
             nlohmann::ordered_json shapes = nlohmann::ordered_json::object();
             // Keyed by the shape's name, so the names must differ: a repeated one would replace
             // the earlier value.
             for (const ShapeScan& shape : g.shapes) shapes[shape.shape] = per_mib(median(shape.ms), shape.bytes);
             return shapes;
           }()},
          {"commits_ms", {{"guard_off", g.guard_off_ms}, {"guard_on", g.guard_on_ms}}}};
}

// In milliseconds like the measurement, while the target's text says 12 s; change the two
// together.
constexpr double kStalledWaitingMs = 12000;
constexpr double kStalledBackgroundP99Ms = 100;

// The 99th percentile: the value below which 99 of 100 lie (the largest of
// fewer than 100).
double p99(std::vector<double> values) {
  // Zero would satisfy an upper limit, so a caller that judges by p99 has to check for an empty
  // list itself, as the stalled-remote and fleet targets do.
  if (values.empty()) return 0;
  // `values` is this function's own copy, so sorting leaves the caller's list in the order of the
  // commits, which the JSON writes out.
  std::ranges::sort(values);
  // The rank is 99 % of the count, rounded up, then made an index. For 20 values: (1980 + 99) /
  // 100 = 20, index 19, the largest. For 200: (19800 + 99) / 100 = 198, index 197, so the two
  // largest are left out.
  const std::size_t at = (values.size() * 99 + 99) / 100 - 1;
  return values[std::min(at, values.size() - 1)];
}

// Two verdicts on the same remote: how long a commit is held up when it waits for the sync, and
// whether a commit with the sync in the background stays quick.
std::vector<Target> stalled_remote_targets(const StalledRemoteFigures& r) {
  const double background = p99(r.background_ms);
  // A waiting time of 0 and an empty background list both mean that nothing was measured. Either
  // would pass its upper limit, so each is checked apart from the limit.
  return {{"payload commit, its sync waited for, remote never answers", "<= 12 s", fixed(r.waiting_ms / 1000, 2) + " s",
           r.waiting_ms > 0 && r.waiting_ms <= kStalledWaitingMs},
          {"payload commits, sync in the background, remote never answers",
           "p99 <= 100 ms over " + std::to_string(r.background_ms.size()) + " commits",
           "p99 " + fixed(background, 1) + " ms, median " + fixed(median(r.background_ms), 1) + " ms",
           !r.background_ms.empty() && background <= kStalledBackgroundP99Ms}};
}

std::string stalled_remote_lines(const StalledRemoteFigures& r) {
  return "stalled remote: an HTTP remote that accepts connections and never answers\n"
         "  a payload commit that waits for its sync   " +
         fixed(r.waiting_ms, 0) + " ms\n  " + std::to_string(r.background_ms.size()) +
         " payload commits, sync in the background   median " + fixed(median(r.background_ms), 1) + " ms, p99 " +
         fixed(p99(r.background_ms), 1) + " ms, maximum " + fixed(maximum(r.background_ms), 1) + " ms\n";
}

// The summary numbers are derived from background_commits_ms, which is included in full; the
// single waiting commit has just its one time.
nlohmann::ordered_json stalled_remote_json(const StalledRemoteFigures& r) {
  return {{"waiting_ms", r.waiting_ms},
          {"background_median_ms", median(r.background_ms)},
          {"background_p99_ms", p99(r.background_ms)},
          {"background_commits_ms", r.background_ms}};
}

// The fleet's targets: every line kept, and with the sync in the
// background no call waits long for it.
constexpr double kFleetBackgroundP99Ms = 150;

// Used in the heading and in the latency target, so that a p99 is never quoted without the load it
// was measured under.
std::string fleet_size_text(const FleetSize& z) {
  return std::to_string(z.homes) + " homes x " + std::to_string(z.agents) + " agents x " + std::to_string(z.writers) +
         " writers x " + std::to_string(z.rounds) + " rounds";
}

// Describes one of the two runs; r.background chooses the wording, so the same code serves the run
// that waits for its sync and the one that does not.
std::string fleet_run_lines(const FleetRun& r) {
  // At least 1, so a run without commits divides by 1. It is a double so that the integer counts
  // below keep their fraction: 27 pushes over 36 commits print as 0.75, where integer division
  // would give 0.
  const double commits = std::max(1, r.commits);
  // The tiny lower bound on the seconds keeps the calls per second finite when no time was
  // recorded.
  return std::string("  sync ") + (r.background ? "in the background" : "waited for") + ": " +
         std::to_string(r.call_ms.size()) + " calls in " + fixed(r.seconds, 1) + " s (" +
         fixed(static_cast<double>(r.call_ms.size()) / std::max(r.seconds, 1e-9), 1) + " calls/s), " +
         std::to_string(r.failed) + " failed\n    per call p50 " + fixed(median(r.call_ms), 0) + " ms, p99 " +
         fixed(p99(r.call_ms), 0) + " ms; waiting for the worktree p50 " + fixed(median(r.hold_ms), 0) + " ms, p99 " +
         fixed(p99(r.hold_ms), 0) + " ms\n    pushes per commit " + fixed(r.pushes / commits, 2) +
         ", replays per commit " + fixed(r.replays / commits, 2) + "; lines missing: " +
         std::to_string(r.missing_at_tip) + " of " + std::to_string(r.lines) + " at the tip, " +
         std::to_string(r.missing_in_worktrees) + " over the worktrees\n";
}

std::string fleet_lines(const FleetFigures& f) {
  return "fleet: " + fleet_size_text(f.size) + ", one local remote, lines appended through held worktrees\n" +
         fleet_run_lines(f.waiting) + fleet_run_lines(f.background);
}

// Gives three verdicts: nothing lost while waiting for the sync, nothing lost with the sync in the
// background, and the latency of the background run. The waiting run's latency is reported in
// fleet_run_lines() but has no limit.
std::vector<Target> fleet_targets(const FleetFigures& f) {
  // Asks for at least one written line, because a run that wrote nothing has nothing missing and
  // would otherwise pass. One failed call is enough to miss the target even when no line is lost.
  const auto kept = [](const FleetRun& r) {
    return Target{std::string("fleet, sync ") + (r.background ? "in the background" : "waited for") +
                      ": every line at the tip and in every worktree, every call succeeded",
                  "0 missing, 0 failed",
                  std::to_string(r.missing_at_tip) + " missing at the tip, " + std::to_string(r.missing_in_worktrees) +
                      " in worktrees, " + std::to_string(r.failed) + " failed",
                  r.lines > 0 && r.missing_at_tip == 0 && r.missing_in_worktrees == 0 && r.failed == 0};
  };
  // Over the whole call, the wait for the worktree included. With 108 calls the rank is (10692 +
  // 99) / 100 = 107, so the single slowest call does not decide the verdict.
  const double background = p99(f.background.call_ms);
  return {kept(f.waiting), kept(f.background),
          {"fleet, sync in the background, " + fleet_size_text(f.size), "p99 <= 150 ms per call",
           "p99 " + fixed(background, 0) + " ms", !f.background.call_ms.empty() && background <= kFleetBackgroundP99Ms}};
}

// Unlike the other figures' JSON, this one holds summary values without the raw time of each call.
// The pushes and replays are plain totals, to be divided by `commits` by the reader.
nlohmann::ordered_json fleet_run_json(const FleetRun& r) {
  return {{"calls", r.call_ms.size()},
          {"failed", r.failed},
          {"seconds", r.seconds},
          {"call_p50_ms", median(r.call_ms)},
          {"call_p99_ms", p99(r.call_ms)},
          {"hold_p50_ms", median(r.hold_ms)},
          {"hold_p99_ms", p99(r.hold_ms)},
          {"commits", r.commits},
          {"pushes", r.pushes},
          {"replays", r.replays},
          {"lines", r.lines},
          {"missing_at_tip", r.missing_at_tip},
          {"missing_in_worktrees", r.missing_in_worktrees}};
}

nlohmann::ordered_json fleet_json(const FleetFigures& f) {
  return {{"homes", f.size.homes},
          {"agents", f.size.agents},
          {"writers", f.size.writers},
          {"rounds", f.size.rounds},
          {"waiting", fleet_run_json(f.waiting)},
          {"background", fleet_run_json(f.background)}};
}

// Four cells to match the header that the callers write, whose last column has no title. The texts
// are not escaped, so they must contain neither a vertical bar nor a line break.
std::string target_row(const Target& target) {
  return "| " + target.figure + " | " + target.target + " | " + target.value + " | " + (target.met ? "met" : "MISSED") +
         " |\n";
}

nlohmann::ordered_json target_json(const Target& target) {
  return {{"figure", target.figure}, {"target", target.target}, {"value", target.value}, {"met", target.met}};
}

nlohmann::ordered_json machine_json(const Machine& m) {
  return {{"cores", m.cores},
          {"cpu", m.cpu},
          {"kernel", m.kernel},
          {"git", m.git},
          {"load_average_at_start", m.load_average}};
}

std::string machine_lines(const Machine& m) {
  return "qel_bench: " + std::to_string(m.cores) + " cores (" + m.cpu + "), " + m.kernel + ", " + m.git + "\n";
}

// The complete list of verdicts, in the order both outputs show them. A quotient of 0 by 0 is not
// a number and compares false, so such a target counts as missed. The limits 500 ms and 8 threads
// are literal text here, while table() prints the measured settings, so a change of those settings
// has to be made in these strings too.
std::vector<Target> targets(const Figures& f, const Summary& s) {
  const auto& c = f.commit_cycle;
  // The time comparison is fair only if both sides did the same work, so the verdict needs equal
  // git process counts and identical command lines besides the ratio.
  const bool same_git_count = c.library_git_runs == c.script_git_runs;
  const std::string memory_value =
      f.memory ? fixed(static_cast<double>(f.memory->kib) / kKibPerMib, 1) + " MiB" : "not measured";
  // The memory target also asks for an exit status of 0, since a program that ended early with an
  // error may not have reached its usual peak. A missing measurement is shown as "not measured"
  // and counts as missed.
  std::vector<Target> list{
      {"runner vs bash loop, per call", "ratio <= 1.00", fixed(s.ratio_vs_bash, 2), s.ratio_vs_bash <= 1.00},
      {"runner vs bare spawn baseline", "ratio <= 1.10", fixed(s.ratio_vs_bare, 2), s.ratio_vs_bare <= 1.10},
      {"commit cycle vs the equivalent bash script", "ratio <= 1.00, same git process count",
       fixed(s.commit_ratio, 2) + ", git " + fixed(s.library_git_per_commit, 2) + " vs " +
           fixed(s.script_git_per_commit, 2) + " per commit",
       s.commit_ratio <= 1.00 && same_git_count && c.same_command_lines},
      {"commit cycle vs the commands the sync's description runs, in bash", "ratio <= 0.60",
       fixed(s.described_ratio, 2) + " (" + fixed(s.library_ms, 1) + " vs " + fixed(s.described_ms, 1) + " ms)",
       s.described_ratio <= 0.60},
      {"git and hostname processes per steady payload commit, one machine", "<= 8",
       "median " + fixed(median(c.library_runs_per_commit), 0) + " (mean git " + fixed(s.library_git_per_commit, 2) +
           ", hostname " + fixed(s.library_other_per_commit, 2) + ")",
       !c.library_runs_per_commit.empty() && median(c.library_runs_per_commit) <= 8},
      {"time past a 500 ms limit", "median <= 100 ms, maximum <= 250 ms",
       "median " + fixed(s.past_limit_median_ms, 1) + " ms, maximum " + fixed(s.past_limit_max_ms, 1) + " ms",
       s.past_limit_median_ms <= 100 && s.past_limit_max_ms <= 250},
      {"8 threads vs 1 thread on " + std::to_string(f.machine.cores) + " cores",
       "speed-up >= 1.5, no descriptor left open",
       fixed(s.run_git_speed_up, 2) + " (bare spawn " + fixed(s.spawn_speed_up, 2) + "), descriptors " +
           std::to_string(f.concurrency.descriptors_before) + " -> " + std::to_string(f.concurrency.descriptors_after),
       s.run_git_speed_up >= 1.5 && f.concurrency.descriptors_before == f.concurrency.descriptors_after},
      {"scenario program peak RSS", "<= 16 MiB", memory_value,
       f.memory && f.memory->exit_status == 0 && static_cast<double>(f.memory->kib) <= 16 * kKibPerMib},
      loaded_target(f.loaded.alone, s.loaded_alone),
      loaded_target(f.loaded.together, s.loaded_together),
      secret_guard_target(f.secret_guard),
  };
  // The returned vector is a temporary that lives to the end of the statement, so its strings can
  // be moved into the list instead of copied.
  std::ranges::move(stalled_remote_targets(f.stalled_remote), std::back_inserter(list));
  std::ranges::move(agents_targets(f.agents), std::back_inserter(list));
  std::ranges::move(fleet_targets(f.fleet), std::back_inserter(list));
  return list;
}

// Without a line break find() returns npos, and substr then yields the whole text, so one-line
// input and empty input both work.
std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

// The value of the first "key : value" line of /proc/cpuinfo with this key.
std::string cpu_model() {
  auto info = platform::read_file("/proc/cpuinfo");
  if (!info) return "unknown";
  const std::size_t at = info->find("model name");
  // The key is absent from /proc/cpuinfo on some architectures; the report then says "unknown" and
  // goes on.
  if (at == std::string::npos) return "unknown";
  // Cut to one line before looking for the colon, so that the value cannot run on into the next
  // entry. From "model name : X" the part after the colon is " X", and trimming leaves "X".
  const std::string line = first_line_of(info->substr(at));
  return std::string(platform::trim(line.substr(line.find(':') + 1)));
}

}  // namespace

// Has to be called before the measurements, because the load average is reported as the one at the
// start and the benchmark itself would raise it. What cannot be read does not stop the run: the
// kernel and the load stay empty, and the core count may be 0, which the standard allows when it
// is unknown.
Machine describe_machine() {
  Machine machine;
  machine.cores = std::thread::hardware_concurrency();
  machine.cpu = cpu_model();
  utsname names{};
  if (::uname(&names) == 0) machine.kernel = std::string(names.sysname) + " " + names.release;
  machine.git = std::string(platform::trim(run_child("git", {"--version"}).out));
  // The whole line of /proc/loadavg is kept as text and never parsed.
  machine.load_average = first_line_of(platform::read_file("/proc/loadavg").value_or(""));
  return machine;
}

// Builds the complete report in memory and returns it, so nothing is printed before every section
// is ready. The sections state what was measured; verdicts appear only in the table at the end.
std::string table(const Figures& f) {
  const Summary s = summarise(f);
  const auto& c = f.commit_cycle;
  const auto& m = f.machine;
  std::string out;
  // Adds the line break itself. Text from the helpers that already ends in one is appended to
  // `out` directly, or an empty line would follow it.
  const auto line = [&](const std::string& text) { out += text + "\n"; };
  out += machine_lines(m);
  line("load average at start: " + m.load_average + "; medians over " + std::to_string(f.rounds) +
       " interleaved rounds");
  line("");
  line("runner overhead, " + std::to_string(f.runner.calls) + " sequential `git --version` per round");
  line("  run_git                 " + fixed(s.library_us, 1) + " us/call");
  line("  bash loop, out=$(git)   " + fixed(s.bash_us, 1) + " us/call   run_git ratio " + fixed(s.ratio_vs_bash, 2));
  line("  posix_spawnp + waitpid  " + fixed(s.bare_us, 1) + " us/call   run_git ratio " + fixed(s.ratio_vs_bare, 2));
  line("commit cycle, " + std::to_string(c.commits) + " payload commits of one agent, synced to a local bare remote");
  line("  commit_agent_payload    " + fixed(s.library_ms, 2) + " ms/commit   git " +
       fixed(s.library_git_per_commit, 2) + "/commit, hostname " + fixed(s.library_other_per_commit, 2) + "/commit");
  line("  same commands in bash   " + fixed(s.script_ms, 2) + " ms/commit   git " + fixed(s.script_git_per_commit, 2) +
       "/commit, hostname " + fixed(s.script_other_per_commit, 2) + "/commit");
  line("  library ratio " + fixed(s.commit_ratio, 2) +
       "; the script issued the library's command lines: " + (c.same_command_lines ? "yes" : "NO"));
  line("  described sync in bash  " + fixed(s.described_ms, 2) +
       " ms/commit   add, hostname and the stamp's 4 queries, commit, stash, fetch, rebase, push; library ratio " +
       fixed(s.described_ratio, 2));
  line("time limit, " + std::to_string(f.limit.past_limit_ms.size()) + " calls on a hanging git alias under " +
       std::to_string(f.limit.limit_ms) + " ms");
  line("  returned after the limit: median " + fixed(s.past_limit_median_ms, 1) + " ms, maximum " +
       fixed(s.past_limit_max_ms, 1) + " ms");
  const auto& t = f.concurrency;
  line("concurrency, " + std::to_string(t.threads * t.calls_per_thread) +
       " calls of `git --version` on 1 thread, then " + std::to_string(t.threads) + " threads x " +
       std::to_string(t.calls_per_thread));
  // The total for one round, for instance 8 threads x 100 calls = 800. It suits the one-thread
  // side as well, which makes the same number of calls in sequence.
  const int calls = t.threads * t.calls_per_thread;
  const auto side = [&](const ThreadedRuns& runs) {
    return fixed(median(runs.wall_ms), 0) + " ms (" + fixed(median(runs.cpus_busy), 2) + " CPUs busy, " +
           fixed(cpu_ms_per_call(runs, calls), 1) + " ms CPU/call)";
  };
  // `gain` is passed in from the summary and not worked out again, so this line and the target
  // quote the same speed-up.
  const auto threaded = [&](std::string_view name, const ThreadedRuns& one, const ThreadedRuns& many, double gain) {
    line(std::string(name) + side(one) + ", then " + side(many) + "   speed-up " + fixed(gain, 2));
  };
  threaded("  run_git                 ", t.run_git_one, t.run_git_threads, s.run_git_speed_up);
  threaded("  posix_spawnp + waitpid  ", t.spawn_one, t.spawn_threads, s.spawn_speed_up);
  line("  open descriptors: " + std::to_string(t.descriptors_before) + " before, " +
       std::to_string(t.descriptors_after) + " after");
  line("memory, one run of " + f.scenario_program);
  // Without a measurement there is neither a size nor an exit status to read from the optional, so
  // the whole line is replaced by the reason.
  line(f.memory ? "  peak RSS " + std::to_string(f.memory->kib) + " KiB (" +
                      fixed(static_cast<double>(f.memory->kib) / kKibPerMib, 1) +
                      " MiB), VmHWM of its own process at exit; exit status " + std::to_string(f.memory->exit_status)
                : "  not measured: the program could not be run under ptrace");
  const auto& l = f.loaded;
  line("loaded machine, " + std::to_string(l.busy_processes) + " busy shell loops (one per core) throughout, " +
       std::to_string(l.commits) + " payload commits per process, synced to a local bare remote");
  // Shows the four counters side by side, so that answers contradicting the branch can be told
  // from plain failures, then one line per distinct error text.
  const auto loaded = [&](const LoadedRun& run, const LoadedSummary& ls) {
    line("  " + processes(run.processes) + (run.processes == 1 ? ":           " : " at once: ") +
         std::to_string(ls.made) + " made, " + std::to_string(ls.failed_but_landed) +
         " failed with the commit on the branch, " + std::to_string(ls.failed) + " failed without, " +
         std::to_string(ls.made_but_missing) + " made but missing; median " + fixed(ls.median_ms, 1) + " ms, maximum " +
         fixed(ls.max_ms, 1) + " ms");
    for (const auto& [error, count] : ls.errors) line("    " + std::to_string(count) + " x " + error);
  };
  loaded(l.alone, s.loaded_alone);
  loaded(l.together, s.loaded_together);
  const auto& w = f.first_worktree;
  // The base for the two lines with sync on: each shows its own median and, after the plus, how
  // much that exceeds the median with sync off.
  const double off_ms = median(w.sync_off_ms);
  line("first worktree of an agent in a bootstrapped home, synced to a local bare remote");
  line("  sync off                          " + fixed(off_ms, 1) + " ms");
  const auto with_sync = [&](std::string_view name, const std::vector<double>& ms) {
    line(std::string(name) + fixed(median(ms), 1) + " ms   +" + fixed(median(ms) - off_ms, 1) + " ms");
  };
  with_sync("  sync on, the remote lacks it      ", w.remote_lacks_ms);
  with_sync("  sync on, on the remote (" + std::to_string(w.files) + " files)  ", w.remote_has_ms);
  out += stalled_remote_lines(f.stalled_remote);
  out += agents_lines(f.agents);
  out += secret_guard_lines(f.secret_guard);
  out += fleet_lines(f.fleet);
  line("");
  line("| figure | target | this run | |");
  line("|---|---|---|---|");
  // Uses the summary the sections above were written from, so a row cannot contradict the text.
  for (const auto& target : targets(f, s)) out += target_row(target);
  return out;
}

// The report of this figure alone, without the other sections. It calls the same functions as the
// full report, so its lines and verdict are formed the same way; the single target is written
// without a loop.
std::string secret_guard_table(const Machine& machine, const SecretGuardFigures& figures) {
  return machine_lines(machine) + "load average at start: " + machine.load_average + "\n\n" +
         secret_guard_lines(figures) + "\n| figure | target | this run | |\n|---|---|---|---|\n" +
         target_row(secret_guard_target(figures));
}

std::string stalled_remote_table(const Machine& machine, const StalledRemoteFigures& figures) {
  std::string out = machine_lines(machine) + "load average at start: " + machine.load_average + "\n\n" +
                    stalled_remote_lines(figures) + "\n| figure | target | this run | |\n|---|---|---|---|\n";
  for (const Target& target : stalled_remote_targets(figures)) out += target_row(target);
  return out;
}

// With a single size the rows still appear, marked as not measured, because agents_targets() never
// leaves a kind out.
std::string agents_table(const Machine& machine, const AgentsFigures& figures) {
  std::string out = machine_lines(machine) + "load average at start: " + machine.load_average + "\n\n" +
                    agents_lines(figures) + "\n| figure | target | this run | |\n|---|---|---|---|\n";
  for (const Target& target : agents_targets(figures)) out += target_row(target);
  return out;
}

// Keeps the key names of to_json() for the machine, the figure and the targets, so a reader of the
// full output finds the same parts under the same names here. The other functions for one figure
// do likewise.
nlohmann::ordered_json agents_only_json(const Machine& machine, const AgentsFigures& figures) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Target& target : agents_targets(figures)) list.push_back(target_json(target));
  return {{"machine", machine_json(machine)}, {"agents", agents_json(figures)}, {"targets", std::move(list)}};
}

nlohmann::ordered_json stalled_remote_only_json(const Machine& machine, const StalledRemoteFigures& figures) {
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const Target& target : stalled_remote_targets(figures)) targets.push_back(target_json(target));
  return {{"machine", machine_json(machine)},
          {"stalled_remote", stalled_remote_json(figures)},
          {"targets", std::move(targets)}};
}

std::string fleet_table(const Machine& machine, const FleetFigures& figures) {
  std::string out = machine_lines(machine) + "load average at start: " + machine.load_average + "\n\n" +
                    fleet_lines(figures) + "\n| figure | target | this run | |\n|---|---|---|---|\n";
  for (const Target& target : fleet_targets(figures)) out += target_row(target);
  return out;
}

nlohmann::ordered_json fleet_only_json(const Machine& machine, const FleetFigures& figures) {
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const Target& target : fleet_targets(figures)) targets.push_back(target_json(target));
  return {{"machine", machine_json(machine)}, {"fleet", fleet_json(figures)}, {"targets", std::move(targets)}};
}

nlohmann::ordered_json secret_guard_json(const Machine& machine, const SecretGuardFigures& figures) {
  // array() spells out that the targets are a list even with one entry, so a reader can loop over
  // them as in the other outputs.
  return {{"machine", machine_json(machine)},
          {"secret_guard", secret_guard_figure_json(figures)},
          {"targets", nlohmann::ordered_json::array({target_json(secret_guard_target(figures))})}};
}

// The same figures as table(), with the raw rounds added and the numbers unrounded. The ordered
// type writes the keys as they are inserted here. On dumping, the library writes a number that is
// infinite or not a number as null, and it throws on text that is not UTF-8.
nlohmann::ordered_json to_json(const Figures& f) {
  const Summary s = summarise(f);
  const auto& c = f.commit_cycle;
  const auto& t = f.concurrency;
  nlohmann::ordered_json json;
  json["machine"] = machine_json(f.machine);
  json["rounds"] = f.rounds;
  json["runner"] = {
      {"calls_per_round", f.runner.calls},
      {"run_git_us_per_call", s.library_us},
      {"bash_loop_us_per_call", s.bash_us},
      {"bare_spawn_us_per_call", s.bare_us},
      {"ratio_vs_bash_loop", s.ratio_vs_bash},
      {"ratio_vs_bare_spawn", s.ratio_vs_bare},
      {"rounds_us_per_call",
       {{"run_git", f.runner.library_us}, {"bash_loop", f.runner.bash_us}, {"bare_spawn", f.runner.bare_us}}}};
  json["commit_cycle"] = {{"commits_per_round", c.commits},
                          {"library_ms_per_commit", s.library_ms},
                          {"script_ms_per_commit", s.script_ms},
                          {"ratio", s.commit_ratio},
                          {"library_git_per_commit", s.library_git_per_commit},
                          {"script_git_per_commit", s.script_git_per_commit},
                          {"library_hostname_per_commit", s.library_other_per_commit},
                          {"script_hostname_per_commit", s.script_other_per_commit},
                          {"library_processes_per_commit", c.library_runs_per_commit},
                          {"same_command_lines", c.same_command_lines},
                          {"described_script_ms_per_commit", s.described_ms},
                          {"described_ratio", s.described_ratio},
                          {"rounds_ms_per_commit",
                           {{"library", c.library_ms}, {"script", c.script_ms}, {"described_script", c.described_ms}}}};
  json["time_limit"] = {{"limit_ms", f.limit.limit_ms},
                        {"past_limit_ms", f.limit.past_limit_ms},
                        {"median_ms", s.past_limit_median_ms},
                        {"max_ms", s.past_limit_max_ms}};
  const int calls = t.threads * t.calls_per_thread;
  // The same three values that table() prints for a side, followed by the rounds they come from.
  // It relies on `calls` being the total over all threads.
  const auto threaded = [&](const ThreadedRuns& runs) {
    return nlohmann::ordered_json{{"median_ms", median(runs.wall_ms)},
                                  {"median_cpus_busy", median(runs.cpus_busy)},
                                  {"cpu_ms_per_call", cpu_ms_per_call(runs, calls)},
                                  {"rounds_ms", runs.wall_ms},
                                  {"rounds_cpus_busy", runs.cpus_busy}};
  };
  json["concurrency"] = {{"threads", t.threads},
                         {"calls_per_thread", t.calls_per_thread},
                         {"run_git_speed_up", s.run_git_speed_up},
                         {"bare_spawn_speed_up", s.spawn_speed_up},
                         {"descriptors_before", t.descriptors_before},
                         {"descriptors_after", t.descriptors_after},
                         {"run_git_one_thread", threaded(t.run_git_one)},
                         {"run_git_threads", threaded(t.run_git_threads)},
                         {"bare_spawn_one_thread", threaded(t.spawn_one)},
                         {"bare_spawn_threads", threaded(t.spawn_threads)}};
  // The keys stay in place when nothing was measured: a default-constructed JSON value is null,
  // which tells "not measured" apart from a size or an exit status of 0.
  json["memory"] = {
      {"program", f.scenario_program},
      {"method", "VmHWM of the traced process at its exit stop; children excluded"},
      {"peak_rss_kib", f.memory ? nlohmann::ordered_json(f.memory->kib) : nlohmann::ordered_json()},
      {"exit_status", f.memory ? nlohmann::ordered_json(f.memory->exit_status) : nlohmann::ordered_json()}};
  // Lists each failed call on its own with its message, where the text report groups them by error
  // text. Successes whose commit is missing appear only in the count made_without_commit.
  const auto loaded = [](const LoadedRun& run, const LoadedSummary& l) {
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const LoadedCall& call : run.calls) {
      if (!call.succeeded) {
        failures.push_back({{"message", call.message}, {"error", call.error}, {"on_branch", call.on_branch}});
      }
    }
    return nlohmann::ordered_json{{"processes", run.processes},
                                  {"calls", l.calls},
                                  {"made", l.made},
                                  {"failed_with_commit_on_branch", l.failed_but_landed},
                                  {"failed_without_commit", l.failed},
                                  {"made_without_commit", l.made_but_missing},
                                  {"median_ms", l.median_ms},
                                  {"max_ms", l.max_ms},
                                  {"failures", std::move(failures)},
                                  {"calls_ms", l.ms}};
  };
  json["loaded_machine"] = {{"busy_processes", f.loaded.busy_processes},
                            {"commits_per_process", f.loaded.commits},
                            {"alone", loaded(f.loaded.alone, s.loaded_alone)},
                            {"together", loaded(f.loaded.together, s.loaded_together)}};
  const auto& w = f.first_worktree;
  json["first_worktree"] = {
      {"files_on_the_remote", w.files},
      {"sync_off_ms", median(w.sync_off_ms)},
      {"remote_lacks_ms", median(w.remote_lacks_ms)},
      {"remote_has_ms", median(w.remote_has_ms)},
      {"rounds_ms",
       {{"sync_off", w.sync_off_ms}, {"remote_lacks", w.remote_lacks_ms}, {"remote_has", w.remote_has_ms}}}};
  json["stalled_remote"] = stalled_remote_json(f.stalled_remote);
  json["agents"] = agents_json(f.agents);
  json["secret_guard"] = secret_guard_figure_json(f.secret_guard);
  json["fleet"] = fleet_json(f.fleet);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Calls the same targets() with the same kind of summary as table(), so names, values and
  // verdicts match the rows of the text report.
  for (const auto& target : targets(f, s)) list.push_back(target_json(target));
  json["targets"] = std::move(list);
  return json;
}

}  // namespace qel::bench
