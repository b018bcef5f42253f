// The commands the doctor gives as fixes, written for the user's shell: a
// POSIX shell, or cmd on Windows. Every word that is not the command's own
// (a path, a setting's key or value, a branch, a commit) is quoted for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qel/doctor.hpp"
#include "qel/git_error.hpp"

namespace qel::doctor {

// The check names, as run_doctor reports them.
inline constexpr std::string_view kGitCheck = "git";
inline constexpr std::string_view kHomeCheck = "home";
inline constexpr std::string_view kSettingsCheck = "settings";
inline constexpr std::string_view kSeedCheck = "seed";
inline constexpr std::string_view kOriginCheck = "origin";
inline constexpr std::string_view kIndexLocksCheck = "index-locks";
inline constexpr std::string_view kRebasesCheck = "rebases";
inline constexpr std::string_view kStashesCheck = "stashes";
inline constexpr std::string_view kKeptBesideCheck = "kept-beside";
inline constexpr std::string_view kWorktreesCheck = "worktrees";
inline constexpr std::string_view kGitConfigCheck = "git-config";
inline constexpr std::string_view kSecretsCheck = "secrets";
inline constexpr std::string_view kAgentSyncsCheck = "agent-syncs";

// A remote URL as the doctor shows it: without its credentials.
[[nodiscard]] std::string shown_url(std::string_view url);

// `text` as one word of the user's shell (posix_shell_word, or cmd_word on
// Windows), whatever characters it holds: nothing in it is run or expanded
// when the command is pasted.
[[nodiscard]] std::string shell_word(std::string_view text);
// In single quotes, each single quote of `text` written as '\''.
[[nodiscard]] std::string posix_shell_word(std::string_view text);
// In double quotes, or with cmd's special characters escaped by carets
// when `text` holds a double quote, '%' or '!'.
[[nodiscard]] std::string cmd_word(std::string_view text);
// A path as one word of the shell.
[[nodiscard]] std::string shell_path(const std::filesystem::path& path);

// `git -C <dir> <args>`.
[[nodiscard]] std::string git_in(const std::filesystem::path& dir, std::string_view args);
// Removes the file at `path`.
[[nodiscard]] std::string remove_command(const std::filesystem::path& path);
// Makes the directory `path` with its parents.
[[nodiscard]] std::string make_directory_command(const std::filesystem::path& path);
// Renames `path` to the same name followed by `suffix`, keeping what it holds.
[[nodiscard]] std::string move_aside_command(const std::filesystem::path& path, std::string_view suffix);
// Points QEL_HOME at a directory of the user's choice.
[[nodiscard]] std::string set_home_command();

// What makes the command after it run in the home at `home`: the shell's
// "QEL_HOME='<home>' " (POSIX) or cmd's "set "QEL_HOME=<home>" && ".
[[nodiscard]] std::string in_home_command(const std::filesystem::path& home);

// The problem a check reports when its git run, `command` as the user would
// type it, failed: git missing, or the first line of git's complaint, which
// the command itself shows in full.
[[nodiscard]] DoctorProblem git_run_problem(std::string_view command, const GitError& error);

}  // namespace qel::doctor
