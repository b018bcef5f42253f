// A program that uses qel as another project would, through its installed
// headers only. In the home that QEL_HOME names, it opts in to sync with a
// bare repository there, obtains the worktree of agent tolvo, commits a file
// in it, and checks the commit in the worktree and on the remote, the sync
// record, the error of a commit with nothing to commit, an agent record
// written and read back, and that its own sink takes the library's warning
// lines. Exit status 0 when all of that holds; otherwise 1,
// with one line on standard error about the first check that failed.
#include <qel/qel.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Only the public headers are in reach, and they do not bring <thread>.
#if __has_include("common/platform/process.hpp")
#error "the library's internal headers are visible to its users"
#endif
#ifdef _GLIBCXX_THREAD
#error "a public header includes <thread>"
#endif

namespace {

namespace fs = std::filesystem;

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::cerr << "consumer: " << what << '\n';
  std::exit(1);
}

// The first line that `git args` writes to standard output.
std::string git_line(const std::string& args) {
  const std::string command = "git " + args;
  std::FILE* output = popen(command.c_str(), "r");
  require(output != nullptr, "cannot run " + command);
  std::array<char, 512> buffer{};
  std::string line = std::fgets(buffer.data(), buffer.size(), output) ? buffer.data() : "";
  pclose(output);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main() {
  // The library's lines go to the program's own log.
  std::vector<std::pair<qel::DiagnosticSeverity, std::string>> log;
  qel::set_diagnostic_sink(
      [&log](qel::DiagnosticSeverity severity, std::string_view line) { log.emplace_back(severity, line); });

  const char* home_variable = std::getenv("QEL_HOME");
  require(home_variable != nullptr && qel::home_dir() == fs::path(home_variable), "the home is QEL_HOME");
  // A settings file that is not a JSON object: the first save keeps it aside
  // and warns.
  std::ofstream(qel::settings_path()) << "[]";

  // Opt in to sync with a bare repository as the remote.
  const fs::path remote = qel::home_dir() / "remote.git";
  require(std::system(("git init -q --bare " + quoted(remote)).c_str()) == 0, "git init --bare");
  qel::SyncSettings settings = qel::load_sync_settings();
  require(settings.state == qel::SyncState::Unset, "a new home has not opted in to sync");
  settings.state = qel::SyncState::Enabled;
  settings.remote_url = remote.string();
  require(!qel::save_sync_settings(settings), "save the sync settings");
  require(log.size() == 1 && log[0].first == qel::DiagnosticSeverity::Warning &&
              log[0].second ==
                  "WARNING: settings.json was not a JSON object; kept its old content in settings.json.bak",
          "the program's sink takes the library's warning");
  require(qel::load_sync_settings() == settings, "the sync settings read back as saved");

  // The agent's worktree, a file in it, and a payload commit.
  const auto worktree = qel::ensure_agent_worktree("tolvo");
  require(worktree.has_value(), "ensure_agent_worktree: " + (worktree ? "" : qel::to_string(worktree.error())));
  require(*worktree == qel::tracked_agent_dir("tolvo"), "the worktree lies in the tracked root");
  std::ofstream(*worktree / "notes.md") << "notes of tolvo\n";
  const auto committed = qel::commit_agent_payload("tolvo", {"notes.md"}, "consumer commit");
  require(committed.has_value(), "commit_agent_payload: " + (committed ? "" : qel::to_string(committed.error())));

  require(git_line("-C " + quoted(*worktree) + " log -1 --format=%s") == "consumer commit",
          "the worktree's last commit is the payload commit");
  require(git_line("--git-dir=" + quoted(remote) + " log -1 --format=%s a-tolvo") == "consumer commit",
          "the remote's branch a-tolvo carries the payload commit");
  const qel::SyncSettings after = qel::load_sync_settings();
  require(after.consecutive_failures == 0 && !after.last_failure_reason, "the sync record shows no failure");

  // Nothing changed since: the commit is refused with a readable error.
  const auto again = qel::commit_agent_payload("tolvo", {"notes.md"}, "nothing new");
  require(!again && again.error().kind == qel::TrackedError::Kind::GitFailed &&
              qel::to_string(again.error()) == "git failed: nothing to commit",
          "a commit with nothing to commit fails as GitFailed(\"nothing to commit\")");

  // An agent record, written as the library writes it and read back.
  const qel::TrackedAgentInfo info{"tolvo", "2026-01-02T03:04:05Z", "box", std::nullopt,
                                   {{"box", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"}}, {}};
  const auto text = qel::to_json_text(info);
  require(text && !qel::write_atomic(qel::tracked_agent_info_path("tolvo"), *text), "write the agent record");
  require(qel::read_agent_info("tolvo") == info, "the agent record reads back as written");

  require(log.size() == 1, "no further line: " + (log.empty() ? std::string() : log.back().second));
  std::cout << "consumer: worktree, payload commit, sync record, agent record and diagnostics as expected\n";
  return 0;
}
