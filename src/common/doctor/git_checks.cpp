// The doctor's checks of git itself and of the user's git configuration.
#include "common/doctor/checks.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "common/doctor/fix_commands.hpp"
#include "common/git/git_words.hpp"
#include "common/git/runner.hpp"
#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "qel/credentials.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

using namespace doctor;

namespace {

using namespace std::chrono_literals;

constexpr auto kQueryLimit = 5s;
constexpr std::string_view kVersionPrefix = "git version ";

std::expected<std::string, GitError> version_answer() {
  auto answer = run_git({"--version"}, std::nullopt, kQueryLimit);
  if (answer && answer->starts_with(kVersionPrefix)) answer->erase(0, kVersionPrefix.size());
  return answer;
}

// One setting as `git config --show-scope --get-regexp -z` lists it: the
// scope, a NUL, the key (its section and name in lower case, a subsection
// as written, which may hold spaces), a line feed, the value, a NUL; a key
// without a value has no line feed.
struct Setting {
  std::string scope;
  std::string key;
  std::string value;
};

std::vector<Setting> parse_settings(std::string_view listing) {
  std::vector<Setting> settings;
  while (!listing.empty()) {
    const std::string_view scope = platform::take_line(listing, '\0');
    std::string_view record = platform::take_line(listing, '\0');
    const std::string_view key = platform::take_line(record, '\n');
    settings.push_back({std::string(scope), std::string(key), std::string(record)});
  }
  return settings;
}

// The command that removes `setting` where it was made. Settings given on
// the command line of an outer git reach the library through the
// environment.
std::string unset_command(const Setting& setting, std::string_view key_as_written) {
  if (setting.scope == "system" || setting.scope == "global") {
    // A key or value that holds credentials is never shown: the user edits
    // the file instead.
    if (hide_credentials(key_as_written) != key_as_written || hide_credentials(setting.value) != setting.value) {
      return "git config --" + setting.scope + " --edit";
    }
    return "git config --" + setting.scope + " --fixed-value --unset " + shell_word(key_as_written) + " " +
           shell_word(setting.value);
  }
  return platform::kWindows ? "set GIT_CONFIG_PARAMETERS= & set GIT_CONFIG_COUNT="
                            : "unset GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT";
}

// A url.<base>.insteadOf or pushInsteadOf rule as it is written
// ("url.<base>.insteadOf"); nothing for any other setting.
std::optional<std::string> rewrite_rule(const Setting& setting) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kRules{{
      {".insteadof", ".insteadOf"},
      {".pushinsteadof", ".pushInsteadOf"},
  }};
  for (const auto& [listed, written] : kRules) {
    if (setting.key.starts_with("url.") && setting.key.ends_with(listed)) {
      return setting.key.substr(0, setting.key.size() - listed.size()) + std::string(written);
    }
  }
  return std::nullopt;
}

// Why `setting` interferes with the library's repositories, and how it is
// written, or nothing when it does not.
std::optional<DoctorProblem> interference(const Setting& setting, const std::optional<std::string>& remote_url) {
  const std::string where = " (" + setting.scope + " config)";
  if (setting.key == "core.excludesfile") {
    return DoctorProblem{
        "core.excludesFile " + setting.value + where + ": git refuses to commit payload files its rules ignore",
        unset_command(setting, "core.excludesFile")};
  }
  if (setting.key == "core.attributesfile") {
    return DoctorProblem{
        "core.attributesFile " + setting.value + where + ": its filters and merge drivers run on payload files",
        unset_command(setting, "core.attributesFile")};
  }
  const auto rule = rewrite_rule(setting);
  if (rule && remote_url && remote_url->starts_with(setting.value)) {
    return DoctorProblem{
        hide_credentials(*rule + " " + setting.value + where + ": rewrites the sync remote " + *remote_url),
        unset_command(setting, *rule)};
  }
  return std::nullopt;
}

// `path` when it is a directory, else the nearest of its parents that is:
// the doctor creates nothing to run git in.
std::filesystem::path nearest_directory(std::filesystem::path path) {
  std::error_code error;
  while (!std::filesystem::is_directory(path, error) && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

std::optional<std::string> git_version() {
  auto answer = version_answer();
  if (!answer) return std::nullopt;
  return *std::move(answer);
}

DoctorCheck check_git() {
  DoctorCheck check{.name = std::string(kGitCheck)};
  auto version = version_answer();
  if (!version) {
    check.detail = "git does not answer";
    check.problems.push_back(git_run_problem("git --version", version.error()));
    return check;
  }
  check.detail = "git " + *version;
  return check;
}

DoctorCheck check_git_settings() {
  DoctorCheck check{.name = std::string(kGitConfigCheck),
                    .detail = "no git setting of yours reaches qel's repositories"};
  // Run in the home (or the directory it would be made in), which is no
  // repository of the user's; settings of a repository it lies in are
  // dropped below by their scope.
  auto listing =
      run_git({"-C", platform::path_to_text(nearest_directory(locate_home().path)), "config", "--show-scope", "-z",
               "--get-regexp", "^(core\\.excludesfile|core\\.attributesfile|url\\..*\\.(push)?insteadof)$"},
              std::nullopt, kQueryLimit);
  // git config exits with 1 and says nothing when no setting matches.
  if (!listing && !failed_silently(listing.error())) {
    check.detail = "cannot read git's configuration";
    check.problems.push_back(git_run_problem("git config --list --show-scope", listing.error()));
    return check;
  }
  const std::optional<std::string> remote_url = load_sync_settings().remote_url;
  for (const Setting& setting : parse_settings(listing ? *listing : std::string())) {
    if (setting.scope != "system" && setting.scope != "global" && setting.scope != "command") continue;
    if (auto problem = interference(setting, remote_url)) check.problems.push_back(std::move(*problem));
  }
  return check;
}

}  // namespace qel
