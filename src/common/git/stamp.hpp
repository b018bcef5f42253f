// The work-context stamp: where a commit was made (machine, project, branch
// and head commit of the process's current directory), rendered as
// "Key: value" lines appended to every agent commit message. Its git
// queries are cheap and bounded: 500 ms each, and any failure is no answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/work_context.hpp"

namespace qel {

// The keys of the stamp's lines, in the order they are written.
inline constexpr std::string_view kMachineKey = "Machine: ";
inline constexpr std::string_view kProjectKey = "Project: ";
inline constexpr std::string_view kBranchKey = "Branch: ";
inline constexpr std::string_view kHeadShaKey = "Head-SHA: ";
inline constexpr std::string_view kHeadSubjectKey = "Head-Subject: ";

// COMPUTERNAME when set and not empty, else the answer of the `hostname`
// command (bounded by 500 ms like the git queries),
// else "unknown".
[[nodiscard]] std::string machine_name();

// The trimmed standard output of `git -C dir args...`, or nothing when git
// cannot be started, fails, takes longer than 500 ms or prints anything but
// UTF-8. git's standard error is discarded.
[[nodiscard]] std::optional<std::string> git_query(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& args);

// The work context of `dir`. Writes a warning once per process when git
// gives no HEAD commit.
[[nodiscard]] WorkContext work_context(const std::filesystem::path& dir);
[[nodiscard]] WorkContext current_work_context();

// "Machine: ...\nProject: ..." and, when present, "Branch: ", "Head-SHA: ",
// "Head-Subject: " lines; line feeds between lines, none after the last.
[[nodiscard]] std::string stamp_text(const WorkContext& context);

}  // namespace qel
