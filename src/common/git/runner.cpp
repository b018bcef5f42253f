#include "common/git/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common/git/no_prompt.hpp"
#include "common/git/stderr_traces.hpp"
#include "common/git/watchdog.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/credentials.hpp"
#include "qel/git_runs.hpp"

namespace qel {
namespace {

// Makes git speak its own English, whatever the user's locale: the library
// decides by git's words ("already exists"), and keeps them in the sync
// record beside its own English. Only the messages change. The character
// set stays the user's (LC_CTYPE), so what git hands on to the programs it
// starts (ssh, credential helpers) and any text it converts keeps its
// characters. LC_ALL outranks every other category, so its value moves to
// LC_CTYPE; LANGUAGE, which GNU gettext prefers to LC_MESSAGES, goes.
void english_messages(platform::SpawnOptions& spawn) {
  if (auto all = platform::get_env("LC_ALL"); all && !all->empty()) spawn.set_env.emplace_back("LC_CTYPE", *all);
  spawn.unset_env.insert(spawn.unset_env.end(), {"LC_ALL", "LANGUAGE"});
  spawn.set_env.emplace_back("LC_MESSAGES", "C");
}

}  // namespace

const std::vector<std::string>& repository_variables() {
  static const std::vector<std::string> names{"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                              "GIT_CONFIG",
                                              "GIT_OBJECT_DIRECTORY",
                                              "GIT_DIR",
                                              "GIT_WORK_TREE",
                                              "GIT_IMPLICIT_WORK_TREE",
                                              "GIT_GRAFT_FILE",
                                              "GIT_INDEX_FILE",
                                              "GIT_NO_REPLACE_OBJECTS",
                                              "GIT_REPLACE_REF_BASE",
                                              "GIT_PREFIX",
                                              "GIT_INTERNAL_SUPER_PREFIX",
                                              "GIT_SHALLOW_FILE",
                                              "GIT_COMMON_DIR"};
  return names;
}

std::string to_string(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: return "git could not be started";
    case GitError::Kind::Timeout: return "git timed out";
    case GitError::Kind::NonZero: return "git exited with an error: " + error.stderr_text;
    case GitError::Kind::Io: return "io error: " + error.io.message();
  }
  return "git failed";
}

std::string debug_string(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: return "SpawnFailed";
    case GitError::Kind::Timeout: return "Timeout";
    case GitError::Kind::NonZero: return "NonZero(" + error.stderr_text + ")";
    case GitError::Kind::Io: return "Io(" + error.io.message() + ")";
  }
  return "GitError";
}

void end_git_runs() noexcept { platform::end_children_for_exit(); }

std::expected<std::string, GitError> run_git(const std::vector<std::string>& args,
                                             std::optional<std::string_view> input, std::chrono::nanoseconds limit,
                                             GitOptions options) {
  platform::SpawnOptions spawn{
      .program = "git",
      .args = args,
      .in = input ? platform::Stream::Pipe : platform::Stream::Null,
      .out = platform::Stream::Pipe,
      .err = platform::Stream::Pipe,
      .unset_env = repository_variables(),
      .set_env = std::move(options.set_env),
  };
  spawn.unset_env.insert(spawn.unset_env.end(), options.unset_env.begin(), options.unset_env.end());
  std::ranges::move(stderr_trace_variables(), std::back_inserter(spawn.unset_env));
  english_messages(spawn);
  if (options.never_prompt) prepare_remote_run(spawn, options.ssh_command);

  auto child = platform::Process::spawn(spawn);
  if (!child) {
    // A host program that ignores SIGCHLD is told so; any other failure to
    // start is git missing or not startable.
    if (child.error() == platform::ProcessErrc::children_not_waitable) {
      return std::unexpected(GitError::io_error(child.error()));
    }
    return std::unexpected(GitError::spawn_failed());
  }

  std::expected<platform::Output, std::error_code> waited;
  bool fired = false;
  {
    // The child outlives the watchdog, which may terminate it until joined:
    // its id stays reserved until then.
    Watchdog watchdog(*child, limit);
    waited = child->communicate(input, kOutputGrace);
    watchdog.finish();
    fired = watchdog.fired();
  }

  if (!waited) return std::unexpected(GitError::io_error(waited.error()));
  if (fired) return std::unexpected(GitError::timeout());
  if (waited->exit_code != 0) {
    return std::unexpected(GitError::non_zero(hide_credentials(platform::decode_lossy(waited->err))));
  }
  if (options.raw_output) return std::move(waited->out);
  return std::string(platform::trim(platform::decode_lossy(waited->out)));
}

}  // namespace qel
