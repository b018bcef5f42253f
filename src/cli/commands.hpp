// The commands of qel, one function each over the library's public
// interface. Each writes its report to standard output, its errors to
// standard error ("qel: ..."), and returns the exit status: 0 when all is
// well, 1 when it found or met a problem. (A bad command line, status 2, is
// caught before any of them runs.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel/history.hpp"
#include "qel/sync.hpp"

namespace qel::cli {

// Status 1 when sync is failing or its last attempts failed.
int status_command(bool json);
// Syncs the agents (all agents with a worktree when `ids` is empty); status
// 1 unless every one was synced. `quiet`: only problems are printed.
int sync_command(const std::vector<std::string>& ids, BackOff back_off, bool quiet);
int enable_command(const std::string& remote_url);
int disable_command();
// Turns the sync in the background on or off.
int background_command(bool on);
// What the library starts for the sync in the background: `qel sync
// --background`, which the help does not show. Runs it; status 0.
int background_run_command();
// Status 1 when a check found a problem.
int doctor_command(bool json);

// How qel log shows the commits.
struct LogForm {
  bool long_form = false;  // the work context on a second line
  bool json = false;
  bool no_pager = false;
};
int log_command(const std::string& id, const HistoryFilter& filter, const LogForm& form);

// What qel diff compares: from the first revision to the second, or to
// the tip when one is given; the last commit's change when none is.
struct DiffRequest {
  std::vector<std::string> revisions;
  std::vector<std::string> paths;
  bool json = false;  // the changed files, not the change's text
  bool no_pager = false;
};
int diff_command(const std::string& id, const DiffRequest& request);

// Writes the file's bytes as they were at the revision; status 1 when it
// was not there then.
int show_command(const std::string& id, const std::string& revision, const std::string& path);

struct RestoreRequest {
  std::string revision;
  std::vector<std::string> paths;  // none: every file
  bool dry_run = false;
  bool json = false;
};
int restore_command(const std::string& id, const RestoreRequest& request);

// What the completion scripts run for the agents' ids, `qel completion
// agents`, and for the files of an agent's worktree, `qel completion paths
// --agent ID`; the help shows neither.
inline constexpr std::string_view kCompletionAgents = "agents";
inline constexpr std::string_view kCompletionPaths = "paths";
// Prints the completion script of `shell` (bash, zsh or fish); with
// kCompletionAgents the agents' ids, with kCompletionPaths the files of the
// worktree of the agent `id`, one a line.
int completion_command(const std::string& shell, const std::string& id);

}  // namespace qel::cli
