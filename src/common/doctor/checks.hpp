// The doctor's checks one by one, as run_doctor runs them.
#pragma once

#include <optional>
#include <string>

#include "qel/doctor.hpp"
#include "qel/secret_guard.hpp"

namespace qel {

// The version git reports ("2.39.5" of "git version 2.39.5"); nothing when
// git cannot be started or does not answer within 5 s.
[[nodiscard]] std::optional<std::string> git_version();

// git can be started, and its version.
[[nodiscard]] DoctorCheck check_git();
// The home can be found, exists (nothing is created) and a file can be
// written in it.
[[nodiscard]] DoctorCheck check_home();
// settings.json can be read and holds a readable sync record; a
// settings.json.bak beside it can be read.
[[nodiscard]] DoctorCheck check_settings_file();
// The tracked repository, when it exists, has HEAD naming main, and main
// exists.
[[nodiscard]] DoctorCheck check_seed();
// While sync is enabled, origin of the tracked repository points at the
// remote the settings name.
[[nodiscard]] DoctorCheck check_origin();
// No index.lock older than a minute in a worktree's administrative
// directory: git refuses to work in the worktree while it is there.
[[nodiscard]] DoctorCheck check_index_locks();
// No rebase left in progress in a worktree.
[[nodiscard]] DoctorCheck check_rebases();
// No stash entry that an earlier version of the sync made of files not
// committed in a worktree: those files are out of the worktree until the
// entry is applied again.
[[nodiscard]] DoctorCheck check_sync_stashes();
// Older versions of files that an interrupted sync had set aside, kept
// beside newer ones: each until the user removes it.
[[nodiscard]] DoctorCheck check_kept_beside();
// Every worktree's administrative directory exists, and every worktree git
// keeps a record of has its directory (none is "prunable").
[[nodiscard]] DoctorCheck check_worktree_admin();
// No setting in the user's git configuration (system, global or command
// line) that the library's repositories do not override and that changes
// what they do: core.excludesFile (git refuses to add ignored payload files),
// core.attributesFile (filters and drivers run on payload files), and
// url.<base>.insteadOf or pushInsteadOf rules that rewrite the sync remote.
[[nodiscard]] DoctorCheck check_git_settings();
// No secret on its way to the remote: none in the agents' commits that no
// branch of origin has (unless the secret guard is off or allows the file),
// no push the remote refused for one, and a "secret_guard" member of
// settings.json that can be read.
[[nodiscard]] DoctorCheck check_secrets();
// No agent whose own sync the remote refused, or that could not bring the
// remote's commits in (a push refused for a secret is the "secrets" check's).
[[nodiscard]] DoctorCheck check_agent_syncs();

// The problem a push the remote refused for a secret makes, with the
// commands that take the secret out and sync again (secret_checks.cpp).
[[nodiscard]] DoctorProblem refusal_problem(const PushRefusal& refusal);

}  // namespace qel
