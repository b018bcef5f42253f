// The one way remote sync runs git: in an agent worktree ("-C" and its path
// first), and never waiting on a person, since these commands may talk to a
// remote that asks for credentials.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/git/private_repo.hpp"
#include "common/platform/text.hpp"

namespace qel::sync {

// The limit of the commands that only read or change the repository's
// remote configuration: they never talk to the remote.
inline constexpr std::chrono::seconds kRemoteConfigLimit{5};

// Runs `git -C <worktree> args...` under `limit`, as every command in the
// library's own repositories runs (see private_repo.hpp), with `input` on
// its standard input when given. The worktree goes on the command line as
// text, a part that is not valid Unicode as U+FFFD.
[[nodiscard]] inline std::expected<std::string, GitError> run_in_worktree(
    const std::filesystem::path& worktree, std::initializer_list<std::string_view> args, std::chrono::nanoseconds limit,
    std::optional<std::string_view> input = std::nullopt) {
  return run_private_git(platform::path_to_text(worktree), args, input, limit, GitOptions{.never_prompt = true});
}

}  // namespace qel::sync
