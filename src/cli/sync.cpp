// qel sync, qel sync enable, qel sync disable.
#include <chrono>
#include <iostream>
#include <mutex>
#include <span>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"
#include "signals.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

// What one agent's sync came to, in words and in a tone.
struct Outcome {
  std::string text;
  Tone tone = Tone::Good;
};

// The outcome of one agent's sync; `step` is the git step that ran last,
// the one that failed when the sync failed.
Outcome outcome(const SyncRunReport& report, const std::optional<std::string>& step) {
  Outcome said{.text = "", .tone = Tone::Bad};
  switch (report.result) {
    case SyncRunResult::Synced: said = {.text = "synced", .tone = Tone::Good}; break;
    case SyncRunResult::Failed:
      said.text = describe_failure_reason(report.reason.value_or("(no reason recorded)"), step);
      if (report.reason && push_refusal(*report.reason)) said.text += "; qel status shows how to take it out";
      if (report.retry_after) said.text += "; next retry after " + when(report.retry_after);
      break;
    case SyncRunResult::RemoteMissing:
      said.text = describe_failure_reason(report.reason.value_or("remote-404")) +
                  "; sync is now failing: fix the remote, then qel sync enable URL";
      break;
    case SyncRunResult::NotEnabled: said.text = "not synced: sync is not enabled"; break;
    case SyncRunResult::BackingOff:
      said = {.text = std::string(report.every_agent_would_fail ? "" : "refused lately; ") + "backing off until " +
                      when(report.retry_after) + "; qel sync --now tries at once",
              .tone = Tone::Waiting};
      break;
    case SyncRunResult::NoWorktree: said.text = "no such agent (no worktree, no branch)"; break;
  }
  if (report.aborted_rebase) said.text += " (first aborted a rebase left in progress)";
  for (const Settlement& settlement : report.settlements) said.text += "; settled " + describe_settlement(settlement);
  return said;
}

// Writes "<who>: <text>" to standard output, the text in its tone, at once:
// each agent's line shows as its sync ends.
void print_outcome(const std::string& who, const Outcome& said) {
  std::cout << who << ": " << painted(StdStream::Out, said.tone, printable(said.text)) << '\n' << std::flush;
}

// The progress line on the terminal, shared with the thread that ends the
// program on a signal: one of them writes it at a time, and once the
// program ends nothing more is shown.
struct ProgressLine {
  std::mutex mutex;
  std::size_t width = 0;  // 0 while none is shown
  bool ended = false;
};
ProgressLine progress_line;

// Takes the progress line off the terminal, when one is shown; the caller
// holds the mutex.
void clear_locked() {
  if (progress_line.width == 0) return;
  std::cerr << '\r' << std::string(progress_line.width, ' ') << '\r' << std::flush;
  progress_line.width = 0;
}

void clear_progress() {
  const std::lock_guard lock(progress_line.mutex);
  clear_locked();
}

// Takes the line away for good: the program ends on a signal.
void end_progress() {
  const std::lock_guard lock(progress_line.mutex);
  clear_locked();
  progress_line.ended = true;
}

// A progress line on standard error, rewritten in place; clear() takes it
// away before anything else is written, on either stream, and so does the
// end of the program on a signal (Ctrl+C), so that the shell's prompt does
// not follow it. Shown only when standard error is a terminal and standard
// output no pipe: a pipe's reader (qel sync | cat) writes to the same
// terminal whenever it likes, into the middle of the line.
class Progress {
 public:
  explicit Progress(bool wanted)
      : shown_(wanted && is_terminal(StdStream::Err) && !stdout_is_pipe()),
        columns_(terminal_columns(StdStream::Err).value_or(kColumns)) {
    if (shown_) before_ending_by_signal(end_progress);
  }
  void show(const std::string& text) {
    if (!shown_) return;
    // One row less than the terminal's width: a wrapped line could not be
    // taken back with a carriage return.
    const std::string line = printable(text).substr(0, columns_ > 1 ? columns_ - 1 : columns_);
    const std::lock_guard lock(progress_line.mutex);
    if (progress_line.ended) return;
    clear_locked();
    std::cerr << line << std::flush;
    progress_line.width = width(line);
  }
  static void clear() { clear_progress(); }

 private:
  static constexpr std::size_t kColumns = 80;
  bool shown_;
  std::size_t columns_;
};

// One line for every agent a back-off holds: they all wait for the same
// time, so one line says it.
void print_back_off(std::span<const std::string> held, const SyncRunReport& report) {
  if (held.size() == 1) {
    print_outcome(held.front(), outcome(report, std::nullopt));
    return;
  }
  const std::string count = std::to_string(held.size()) + " agents not synced";
  std::cout << painted(StdStream::Out, Tone::Waiting,
                       printable("backing off until " + when(report.retry_after) + ": " + count +
                                 "; qel sync --now tries at once"))
            << '\n'
            << std::flush;
}

}  // namespace

int sync_command(const std::vector<std::string>& ids, BackOff back_off, bool quiet) {
  if (!home_readable()) return 1;
  if (const auto problem = settings_file_problem(inspect_settings_file())) {
    return report_error("sync is off, because " + *problem + "; fix: " + settings_fix());
  }
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) {
    return report_error("sync is not enabled (state: " + std::string(to_string(settings.state)) +
                        "); enable it with: qel sync enable URL");
  }
  const std::vector<std::string> agents = ids.empty() ? list_tracked(TrackedKind::Agent) : ids;
  if (agents.empty()) {
    if (!quiet) std::cout << "no agents to sync\n";
    return 0;
  }
  Progress progress(!quiet);
  int status = 0;
  for (std::size_t at = 0; at < agents.size(); ++at) {
    const std::string& id = agents[at];
    const std::string counter = "[" + std::to_string(at + 1) + "/" + std::to_string(agents.size()) + "] " + id;
    progress.show(counter + " ...");
    std::optional<std::string> last_step;
    auto report = sync_agent(id, back_off, [&](const SyncStep& step) {
      last_step = std::string(step.name);
      const auto limit = std::chrono::ceil<std::chrono::seconds>(step.limit).count();
      progress.show(counter + ": " + *last_step + " (at most " + std::to_string(limit) + " s) ...");
    });
    Progress::clear();
    if (!report) {
      status = report_error(id + ": " + to_string(report.error()));
      continue;
    }
    if (report->result != SyncRunResult::Synced) status = 1;
    // The home's back-off holds every agent; an agent's own, that agent.
    if (report->result == SyncRunResult::BackingOff && report->every_agent_would_fail) {
      print_back_off(std::span(agents).subspan(at), *report);
      break;
    }
    if (!quiet || report->result != SyncRunResult::Synced) print_outcome(id, outcome(*report, last_step));
    // The remote failed, not the agent: every other agent would fail the
    // same way and count once more. One run is one attempt.
    if (report->every_agent_would_fail) {
      for (const std::string& rest : std::span(agents).subspan(at + 1)) {
        print_outcome(rest, {.text = "not tried: the remote failed " + id + "'s sync, and would fail this one too",
                             .tone = Tone::Bad});
      }
      break;
    }
  }
  return status;
}

int enable_command(const std::string& remote_url) {
  auto enabled = enable_sync(remote_url);
  if (!enabled) {
    return report_error("cannot save settings.json: " + enabled.error().message() + "; nothing was changed");
  }
  const std::string url = shown_url(enabled->remote_url);
  if (enabled->origin == OriginChange::Failed) {
    return report_error("origin could not be set to " + url + ": " + printable(hide_credentials(enabled->detail)) +
                        "; nothing was changed");
  }
  std::cout << "sync " << painted(StdStream::Out, Tone::Good, "enabled") << " with " << url
            << "; the failure record is cleared\n";
  switch (enabled->origin) {
    case OriginChange::NoRepository:
      std::cout << "origin: no tracked repository yet; each worktree gets origin when it is made\n";
      break;
    case OriginChange::Added: std::cout << "origin: added\n"; break;
    case OriginChange::Repointed:
      std::cout << "origin: changed from " << shown_url(enabled->detail) << " to " << url << '\n';
      break;
    case OriginChange::Unchanged: std::cout << "origin: already " << url << '\n'; break;
    case OriginChange::Failed: break;
  }
  if (enabled->unanswered) {
    std::cout << "remote: does not answer (" << printable(hide_credentials(*enabled->unanswered))
              << "); enabled all the same: each sync tries it again\n";
  } else {
    std::cout << "remote: answers\n";
  }
  for (const std::string& held : enabled->secrets_held_back) {
    std::cout << painted(StdStream::Out, Tone::Bad, "secret") << ": " << printable(held) << '\n';
  }
  return 0;
}

int disable_command() {
  if (const std::error_code error = disable_sync())
    return report_error("cannot save settings.json: " + error.message());
  std::cout << "sync disabled (declined); the remote and the record stay for qel sync enable\n";
  return 0;
}

int background_command(bool on) {
  if (const std::error_code error = save_background_sync(on)) {
    return report_error("cannot save settings.json: " + error.message());
  }
  std::cout << (on ? "sync in the background: a payload commit returns once it is made, and a background "
                     "sync of its own pushes it\n"
                   : "sync after each commit: a payload commit returns once its sync has run\n");
  return 0;
}

int background_run_command() {
  run_background_sync();
  return 0;
}

}  // namespace qel::cli
