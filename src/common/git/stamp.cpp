#include "common/git/stamp.hpp"

#include <atomic>
#include <chrono>
#include <string_view>

#include "common/git/runner.hpp"
#include "common/git/watchdog.hpp"
#include "common/platform/diagnostics.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

// Each query may cost a commit at most this long.
constexpr auto kQueryLimit = 500ms;
constexpr std::size_t kSubjectScalars = 72;

// Set once the git-unavailable warning of the stamp has been written.
std::atomic<bool> stamp_warned{false};

// The standard output of a child that ended with status 0 within the
// query limit; nothing otherwise. Its standard error is discarded.
std::optional<std::string> bounded_output(platform::SpawnOptions options) {
  options.in = platform::Stream::Null;
  options.out = platform::Stream::Pipe;
  options.err = platform::Stream::Null;
  auto child = platform::Process::spawn(options);
  if (!child) return std::nullopt;
  std::expected<platform::Output, std::error_code> output;
  {
    Watchdog watchdog(*child, kQueryLimit);
    output = child->communicate(std::nullopt, kOutputGrace);
    watchdog.finish();
  }
  // A terminated child exits non-zero; what it printed so far is no answer.
  if (!output || output->exit_code != 0) return std::nullopt;
  return std::move(output->out);
}

// The `hostname` command's trimmed answer, when it gives one in time.
std::optional<std::string> hostname_command() {
  auto output = bounded_output({.program = "hostname"});
  if (!output) return std::nullopt;
  std::string name(platform::trim(platform::decode_lossy(*output)));
  if (name.empty()) return std::nullopt;
  return name;
}

// The last component of a path given as text, either slash separating.
std::optional<std::string> last_component(std::string_view text) {
  const auto slash = text.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The last named component of `dir` ("." and a trailing separator do not
// count; ".." and the root have no name), when it is valid Unicode.
std::optional<std::string> folder_name(const std::filesystem::path& dir) {
  for (auto part = dir.end(); part != dir.begin();) {
    --part;
    if (part->empty() || *part == ".") continue;
    if (*part == ".." || part->has_root_directory() || part->has_root_name()) return std::nullopt;
    return platform::path_to_unicode(*part);
  }
  return std::nullopt;
}

// The project's name: the work tree's top-level folder, else the folder
// itself, else "unknown".
std::string project_name(const std::filesystem::path& dir) {
  if (auto top = git_query(dir, {"rev-parse", "--show-toplevel"})) {
    if (auto name = last_component(*top)) return *name;
  }
  return folder_name(dir).value_or("unknown");
}

// A subject line is kept short in the stamp: its first line, trimmed, at
// most 72 characters before "…".
std::string shorten_subject(std::string_view subject) {
  const std::string_view line = platform::trim(subject.substr(0, subject.find('\n')));
  if (platform::count_scalars(line) <= kSubjectScalars) return std::string(line);
  return std::string(platform::first_scalars(line, kSubjectScalars)) + "\u2026";
}

}  // namespace

std::string machine_name() {
  if (auto name = platform::get_env("COMPUTERNAME"); name && !name->empty()) return *name;
  return hostname_command().value_or("unknown");
}

std::optional<std::string> git_query(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  // The environment stays as it is: these questions are about the user's
  // own project, which git's variables (set in a hook, say) may describe.
  platform::SpawnOptions options{.program = "git", .args = {"-C", platform::path_to_text(dir)}};
  options.args.insert(options.args.end(), args.begin(), args.end());
  auto output = bounded_output(std::move(options));
  if (!output || !platform::is_valid_utf8(*output)) return std::nullopt;
  return std::string(platform::trim(*output));
}

WorkContext work_context(const std::filesystem::path& dir) {
  WorkContext context;
  context.machine = machine_name();
  context.project = project_name(dir);
  context.head_sha = git_query(dir, {"rev-parse", "HEAD"});
  context.branch = git_query(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (auto subject = git_query(dir, {"log", "-1", "--pretty=%s"})) context.head_subject = shorten_subject(*subject);
  if (!context.head_sha && !stamp_warned.exchange(true)) {
    diagnostics::warn("WARNING: git unavailable / timed out (>500ms); stamping machine+project only");
  }
  return context;
}

WorkContext current_work_context() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return work_context(error ? std::filesystem::path(".") : here);
}

}  // namespace qel
