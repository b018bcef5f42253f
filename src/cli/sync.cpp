// qel sync, qel sync enable, qel sync disable.
#include <chrono>
#include <iostream>
#include <span>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

// The line of outcome of one agent's sync.
std::string outcome_line(const std::string& id, const SyncRunReport& report) {
  std::string line = id + ": ";
  switch (report.result) {
    case SyncRunResult::Synced: line += "synced"; break;
    case SyncRunResult::Failed:
      line += "failed: " + report.reason.value_or("");
      if (report.retry_after) line += "; next retry after " + when(report.retry_after);
      break;
    case SyncRunResult::RemoteMissing:
      line += "the remote does not exist (" + report.reason.value_or("remote-404") +
              "); sync is now failing: fix the remote, then qel sync enable URL";
      break;
    case SyncRunResult::NotEnabled: line += "not synced: sync is not enabled"; break;
    case SyncRunResult::BackingOff:
      line += "backing off until " + when(report.retry_after) + "; qel sync --now tries at once";
      break;
    case SyncRunResult::NoWorktree: line += "no such agent (no worktree, no branch)"; break;
  }
  if (report.aborted_rebase) line += " (first aborted a rebase left in progress)";
  return line;
}

// A progress line on standard error, rewritten in place; the empty text
// clears it.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown) {}
  void show(const std::string& text) {
    if (!shown_) return;
    clear();
    std::cerr << text << std::flush;
    width_ = text.size();
  }
  void clear() {
    if (!shown_ || width_ == 0) return;
    std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }

 private:
  bool shown_;
  std::size_t width_ = 0;
};

}  // namespace

int sync_command(const std::vector<std::string>& ids, bool ignore_back_off) {
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) {
    return report_error("sync is not enabled (state: " + std::string(to_string(settings.state)) +
                        "); enable it with: qel sync enable URL");
  }
  const std::vector<std::string> agents = ids.empty() ? list_tracked(TrackedKind::Agent) : ids;
  if (agents.empty()) {
    std::cout << "no agents to sync\n";
    return 0;
  }
  Progress progress(stderr_is_terminal());
  int status = 0;
  for (std::size_t at = 0; at < agents.size(); ++at) {
    const std::string& id = agents[at];
    const std::string counter = "[" + std::to_string(at + 1) + "/" + std::to_string(agents.size()) + "] " + id;
    progress.show(counter + " ...");
    auto report = sync_agent(id, ignore_back_off, [&](const SyncStep& step) {
      const auto limit = std::chrono::ceil<std::chrono::seconds>(step.limit).count();
      progress.show(counter + ": " + std::string(step.name) + " (at most " + std::to_string(limit) + " s) ...");
    });
    progress.clear();
    if (!report) {
      status = report_error(id + ": " + to_string(report.error()));
      continue;
    }
    std::cout << printable(outcome_line(id, *report)) << std::endl;
    if (report->result != SyncRunResult::Synced) status = 1;
    // The remote failed, not the agent: every other agent would fail the
    // same way and count once more. One run is one attempt.
    if (report->every_agent_would_fail) {
      for (const std::string& rest : std::span(agents).subspan(at + 1)) {
        std::cout << rest << ": not tried: the remote failed " << id << "'s sync, and would fail this one too\n";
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
  std::cout << "sync enabled with " << url << "; the failure record is cleared\n";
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
  return 0;
}

int disable_command() {
  if (const std::error_code error = disable_sync())
    return report_error("cannot save settings.json: " + error.message());
  std::cout << "sync disabled (declined); the remote and the record stay for qel sync enable\n";
  return 0;
}

}  // namespace qel::cli
