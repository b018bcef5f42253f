// The one place where the library starts git: `run_git` runs `git` from PATH
// with an argument list, optional standard input and a time limit, and
// returns git's trimmed standard output or a `GitError` that says which of
// four things went wrong. What a failure means is the caller's business.
//
//   auto head = qel::run_git({"-C", repo, "rev-parse", "HEAD"}, std::nullopt, 500ms);
//   if (!head && head.error().kind == qel::GitError::Kind::Timeout) { ... }
//
// Callers that address a repository put "-C" and its directory first.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/git_error.hpp"

namespace qel {

struct GitOptions {
  // For commands that talk to a remote: git must never wait on a person,
  // nor on a remote that stopped answering. No terminal, no askpass
  // program, no credential dialog, ssh in batch mode, and stalled
  // transfers given up after seconds (see prepare_remote_run), so a
  // credential or host key question fails at once instead of blocking
  // until the time limit. On POSIX the child then leads a process group of
  // its own, and a run that times out ends that whole group: git's
  // transport helpers too.
  bool never_prompt = false;
  // With never_prompt: the ssh command git would run for the remote, as
  // configured_ssh_command finds it, to be run with the library's ssh
  // options. When not given, only a GIT_SSH_COMMAND of the environment
  // gets them.
  std::optional<std::string> ssh_command;
  // Variables removed from, then set in, the child's environment.
  std::vector<std::string> unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;
  // Standard output as git wrote it, byte for byte (file content): not
  // decoded, not trimmed.
  bool raw_output = false;
};

// git's repository-locating variables (`git rev-parse --local-env-vars`:
// GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, ...), less the two that carry
// `-c` settings given to an outer git. A git hook runs with them set.
[[nodiscard]] const std::vector<std::string>& repository_variables();

// Runs git with `args`. `input`, when present, is written to git's standard
// input, which is then closed; when absent, standard input is the null
// device. The limit bounds the whole call: git is terminated when it expires
// and the call returns shortly after, even when a process git started keeps
// its output pipes open.
//
// The child runs in this process's working directory and environment, less
// git's repository-locating variables (GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE, ...): the library always names its repository with "-C",
// and a program started from a git hook must never write into the hook's
// repository. Trace variables that send git's trace to standard error are
// left out too (see stderr_trace_variables): a trace holds URLs with their
// credentials.
// git's messages are in English whatever the user's locale (LC_MESSAGES=C,
// no LANGUAGE), since callers act on its words; the user's character set
// (LC_CTYPE, or LC_ALL's value moved there) stays.
//
// Result: standard output decoded as UTF-8 (invalid sequences become U+FFFD)
// and trimmed of white space, or the failure. The standard error text of a
// NonZero failure shows every URL without its credentials
// (hide_credentials). Precedence when several apply: Io, then Timeout, then
// the exit status.
//
// Precondition: the host program does not ignore SIGCHLD (SIG_IGN or
// SA_NOCLDWAIT). The system would then discard git's exit status and free
// its id at once, so no run could be judged or bounded safely: every call
// fails with Io, whose text names the cause, and starts no git.
// How long a run of git (run_git, the stamp's queries) still reads output
// after git has ended (see Process::communicate). Anything git itself wrote
// is in the pipe by then; only a process git left behind that kept the
// pipes open (an ssh master, a hook's background job) makes the wait last
// the whole grace.
inline constexpr std::chrono::milliseconds kOutputGrace{50};

[[nodiscard]] std::expected<std::string, GitError> run_git(const std::vector<std::string>& args,
                                                           std::optional<std::string_view> input,
                                                           std::chrono::nanoseconds limit, GitOptions options = {});

}  // namespace qel
