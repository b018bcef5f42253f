// The library's own repositories (the tracked repository and its worktrees)
// are private: the git set-up a user keeps for their own projects has no
// business there. Every git command in them runs through `run_private_git`:
//
//   auto head = qel::run_private_git(worktree_text, {"rev-parse", "HEAD"}, std::nullopt, 500ms);
//
// - no hook of the user's runs: core.hooksPath names the null device, which
//   holds no hooks and overrides a hooks path from the user's configuration
//   (the repository itself is made without the user's init templates);
// - nothing is signed: commit.gpgSign=false and push.gpgSign=false, so a
//   user's signing set-up can
//   neither fail a commit nor sign it with the user's key;
// - git's automatic housekeeping never starts inside a command
//   (maintenance.auto=false): a commit or fetch that repacked a large
//   repository would overrun its time limit; the library runs the
//   housekeeping itself, bounded (housekeeping.hpp);
// - every ref update is logged (core.logAllRefUpdates=true, also in the
//   bare repository): the reflog of origin/<branch> tells when the branch
//   last reached the remote;
// - the user's identity variables (GIT_AUTHOR_NAME, ..., GIT_COMMITTER_DATE,
//   which git exports to every hook) are removed from the child's
//   environment, so every commit carries the library's own identity;
// - so are the variables that make git work on other refs or read paths
//   otherwise (GIT_NAMESPACE, GIT_QUARANTINE_PATH, and the global pathspec
//   settings GIT_LITERAL_PATHSPECS, GIT_GLOB_PATHSPECS,
//   GIT_NOGLOB_PATHSPECS, GIT_ICASE_PATHSPECS), as run_git removes the
//   repository-locating ones;
// - and every GIT_TRACE* variable that sends a trace somewhere, a
//   descriptor or a file included: a trace holds the remote URL with its
//   credentials.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/git/runner.hpp"

namespace qel {

// Runs `git -C dir <private settings> args...` with the private environment
// changes (both described above) added to `options`.
[[nodiscard]] std::expected<std::string, GitError> run_private_git(std::string_view dir,
                                                                   std::initializer_list<std::string_view> args,
                                                                   std::optional<std::string_view> input,
                                                                   std::chrono::nanoseconds limit,
                                                                   GitOptions options = {});
// The same with arguments made at run time (a list of paths).
[[nodiscard]] std::expected<std::string, GitError> run_private_git(std::string_view dir,
                                                                   const std::vector<std::string>& args,
                                                                   std::optional<std::string_view> input,
                                                                   std::chrono::nanoseconds limit,
                                                                   GitOptions options = {});

// Makes the configuration of the repository at `git_dir` (the bare
// repository) readable by its owner only: it holds the remote URL as the
// user gave it, credentials included. git keeps a configuration file's mode
// when it rewrites it (`git config`, `git remote add`), so once is enough for
// a repository the library makes; an older one is mended when it is used.
// Windows has no mode bits: nothing happens there. Errors: the system's.
std::error_code keep_config_private(const std::filesystem::path& git_dir);

}  // namespace qel
