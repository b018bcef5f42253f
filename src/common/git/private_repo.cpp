#include "common/git/private_repo.hpp"

#include <utility>
#include <vector>

#include "common/git/stderr_traces.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"

namespace qel {
namespace {

// The "-c" options every command in a private repository carries.
const std::vector<std::string>& private_settings() {
  static const std::vector<std::string> settings{"-c", std::string("core.hooksPath=") + platform::kNullDevice,
                                                 "-c", "commit.gpgSign=false",
                                                 "-c", "push.gpgSign=false",
                                                 "-c", "maintenance.auto=false",
                                                 "-c", "core.logAllRefUpdates=true"};
  return settings;
}

// `options` with the environment changes every command in a private
// repository gets.
GitOptions private_options(GitOptions options) {
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE", "GIT_COMMITTER_NAME",
                           "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE", "GIT_TEMPLATE_DIR"}) {
    options.unset_env.emplace_back(name);
  }
  // What makes git work on other refs, or read paths otherwise, than the
  // library asks for: a namespace puts every ref (a local remote's too)
  // under refs/namespaces/; a quarantine (set for pre-receive hooks) refuses
  // every ref update; a global pathspec setting beside the literal paths a
  // commit gives makes git refuse both. The library's own settings come
  // after, through `set_env`.
  for (const char* name : {"GIT_NAMESPACE", "GIT_QUARANTINE_PATH", "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS",
                           "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) {
    options.unset_env.emplace_back(name);
  }
  // A trace sent to a descriptor or a file would write the remote URL, with
  // its credentials, where the host process or anyone reading the file
  // finds it: the library's own runs make none.
  for (const char* name : trace_destination_variables()) options.unset_env.emplace_back(name);
  return options;
}

}  // namespace

std::expected<std::string, GitError> run_private_git(std::string_view dir, const std::vector<std::string>& args,
                                                     std::optional<std::string_view> input,
                                                     std::chrono::nanoseconds limit, GitOptions options) {
  std::vector<std::string> full{"-C", std::string(dir)};
  full.insert(full.end(), private_settings().begin(), private_settings().end());
  full.insert(full.end(), args.begin(), args.end());
  return run_git(full, input, limit, private_options(std::move(options)));
}

std::expected<std::string, GitError> run_private_git(std::string_view dir, std::initializer_list<std::string_view> args,
                                                     std::optional<std::string_view> input,
                                                     std::chrono::nanoseconds limit, GitOptions options) {
  return run_private_git(dir, std::vector<std::string>(args.begin(), args.end()), input, limit, std::move(options));
}

std::error_code keep_config_private(const std::filesystem::path& git_dir) {
  return platform::restrict_to_owner(git_dir / "config");
}

}  // namespace qel
