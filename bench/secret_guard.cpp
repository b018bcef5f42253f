#include "secret_guard.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "common/home/layout.hpp"
#include "common/tracked/payload_guard.hpp"
#include "qel/secret_guard.hpp"
#include "qel/secrets.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

constexpr std::string_view kAgent = "guarded";
constexpr std::string_view kFile = "daemon.log";
constexpr std::size_t kFileBytes = 1024 * 1024;
constexpr int kRunsPerCommit = 10;

// A log of kFileBytes as an agent writes one, without secrets but with what
// the scanner looks at twice: commit ids, URLs, times, key=value pairs.
// `round` in its first line makes each version a change to commit.
std::string agent_log(int round) {
  std::string log = "round " + std::to_string(round) + "\n";
  for (int line = 0; log.size() < kFileBytes; ++line) {
    char sha[41];
    for (int i = 0; i < 40; ++i) sha[i] = "0123456789abcdef"[(line * 31 + i * 7) % 16];
    sha[40] = '\0';
    log += "2026-05-04T11:12:" + std::to_string(10 + line % 50) + "Z INFO step " + std::to_string(line) +
           ": fetched https://github.com/org/repo.git at " + sha +
           " status=200 secret_access_key=unset tokens=" + std::to_string(line * 7 % 1000) + "\n";
  }
  log.resize(kFileBytes);
  return log;
}

double timed_commit(const fs::path& worktree, int round, bool guard) {
  if (auto error = save_secret_guard_settings({.enabled = guard}))
    stop("saving the guard's settings failed: " + error.message());
  write_text(worktree / kFile, agent_log(round));
  const auto start = Clock::now();
  const auto committed = commit_agent_payload(kAgent, {std::string(kFile)}, "log " + std::to_string(round));
  const double ms = micros_since(start) / 1000;
  if (!committed) stop("the payload commit failed: " + debug_string(committed.error()));
  return ms;
}

constexpr std::size_t kShapeBytes = std::size_t{16} * 1024 * 1024;
constexpr int kShapeRuns = 5;

// The agent's log grown to kShapeBytes, in each shape a scan meets.
std::vector<std::pair<std::string, std::string>> shaped_texts() {
  std::string lines;
  for (int round = 0; lines.size() < kShapeBytes; ++round) lines += agent_log(round);
  lines.resize(kShapeBytes);
  std::string one_line = lines;
  std::ranges::replace(one_line, '\n', ' ');
  std::string utf16 = "\xFF\xFE";
  utf16.reserve(2 * kShapeBytes + 2);
  for (std::size_t i = 0; utf16.size() < kShapeBytes; ++i) {
    utf16 += lines[i];
    utf16 += '\0';
  }
  return {{"lines", std::move(lines)}, {"one line", std::move(one_line)}, {"UTF-16", std::move(utf16)}};
}

}  // namespace

SecretGuardFigures measure_secret_guard(const fs::path& scratch, int commits) {
  SecretGuardFigures figures{.file_bytes = kFileBytes};
  prepare_synced_home(scratch / "secret-guard");
  const fs::path worktree = agent_worktree(kAgent);
  for (int commit = 0; commit < commits; ++commit) {
    progress("secret guard: commit " + std::to_string(commit + 1) + "/" + std::to_string(commits));
    // Each side goes first every other time.
    const bool on_first = commit % 2 == 0;
    for (const bool on : {on_first, !on_first}) {
      (on ? figures.guard_on_ms : figures.guard_off_ms)
          .push_back(timed_commit(worktree, 2 * commit + (on ? 1 : 0), on));
    }
  }
  if (auto error = save_secret_guard_settings({})) stop("saving the guard's settings failed: " + error.message());
  const auto linked = linked_worktree(worktree, layout::seed());
  if (!linked) stop("the benchmark's worktree is not linked to its repository");
  const std::vector<std::string> files{std::string(kFile)};
  const std::string text = agent_log(0);
  for (int run = 0; run < commits * kRunsPerCommit; ++run) {
    // Written anew each time, as a commit finds it.
    write_text(worktree / kFile, agent_log(run));
    auto start = Clock::now();
    if (!refuse_secrets(*linked, files, "")) stop("the guard found a secret in the benchmark's log");
    figures.guard_ms.push_back(micros_since(start) / 1000);
    start = Clock::now();
    if (!find_secrets(text, kFile).empty()) stop("the scan found a secret in the benchmark's log");
    figures.scan_ms.push_back(micros_since(start) / 1000);
  }
  for (auto& [shape, shaped] : shaped_texts()) {
    progress("secret guard: the scan of 16 MiB, " + shape);
    ShapeScan scan{.shape = shape, .bytes = shaped.size()};
    for (int run = 0; run < kShapeRuns; ++run) {
      const auto start = Clock::now();
      if (!find_secrets(shaped, kFile).empty()) stop("the scan found a secret in the benchmark's " + shape + " text");
      scan.ms.push_back(micros_since(start) / 1000);
    }
    figures.shapes.push_back(std::move(scan));
  }
  return figures;
}

}  // namespace qel::bench
