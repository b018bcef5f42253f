// The one way remote sync runs git: in an agent worktree ("-C" and its path
// first), and never waiting on a person, since these commands may talk to a
// remote that asks for credentials.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/git/no_prompt.hpp"
#include "common/git/private_repo.hpp"
#include "common/platform/text.hpp"

namespace qel::sync {

// The limit of the commands that only read or change the repository's
// remote configuration: they never talk to the remote.
inline constexpr std::chrono::seconds kRemoteConfigLimit{5};

// The limit of each step of a sync that talks to the remote or replays
// commits: the fetch, the rebase and the push.
inline constexpr std::chrono::seconds kSyncStepLimit{30};

// The end of a chain of git runs: each run may take its own limit, but no
// longer than the chain has left (none at all once it is over: the run then
// times out at once).
class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::time_point at) noexcept : at_(at) {}
  [[nodiscard]] std::chrono::nanoseconds limit(std::chrono::nanoseconds step) const noexcept {
    const std::chrono::nanoseconds left = at_ - std::chrono::steady_clock::now();
    return std::clamp(left, std::chrono::nanoseconds::zero(), step);
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

// `paths`, each ending with a NUL: standard input for
// `--pathspec-from-file=- --pathspec-file-nul`.
template <class Paths>
[[nodiscard]] std::string pathspecs(const Paths& paths) {
  std::string listing;
  for (const std::string& path : paths) {
    listing += path;
    listing += '\0';
  }
  return listing;
}

// Runs `git -C <worktree> args...` under `limit`, as every command in the
// library's own repositories runs (see private_repo.hpp), with `input` on
// its standard input when given, and `options` (by default, as a run that
// talks to a remote: see GitOptions::never_prompt). The worktree goes on
// the command line as text, a part that is not valid Unicode as U+FFFD.
[[nodiscard]] inline std::expected<std::string, GitError> run_in_worktree(
    const std::filesystem::path& worktree, std::initializer_list<std::string_view> args, std::chrono::nanoseconds limit,
    std::optional<std::string_view> input = std::nullopt, GitOptions options = GitOptions{.never_prompt = true}) {
  return run_private_git(platform::path_to_text(worktree), args, input, limit, std::move(options));
}

// The options of the runs that talk to the remote at `remote_url` from the
// repository at `dir`: never_prompt, and for an ssh remote the ssh command
// git would run there (one `git config` run), so that it gets the
// library's ssh options.
[[nodiscard]] inline GitOptions remote_options(const std::filesystem::path& dir, std::string_view remote_url) {
  GitOptions options{.never_prompt = true};
  if (is_ssh_url(remote_url)) options.ssh_command = configured_ssh_command(dir, kRemoteConfigLimit);
  return options;
}

}  // namespace qel::sync
