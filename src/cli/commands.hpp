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
int log_command(const std::string& id, std::size_t count, const LogForm& form);

// What the completion scripts run for the agents' ids: `qel completion
// agents`, which the help does not show.
inline constexpr std::string_view kCompletionAgents = "agents";
// Prints the completion script of `shell` (bash, zsh or fish), or with
// kCompletionAgents the agents' ids, one a line.
int completion_command(const std::string& shell);

}  // namespace qel::cli
