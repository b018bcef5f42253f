// The doctor's checks of the home and the settings file, and the run of
// every check.
#include "common/doctor/checks.hpp"

#include <functional>
#include <utility>

#include "common/doctor/fix_commands.hpp"
#include "common/home/layout.hpp"
#include "common/home/sync_settings_json.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

namespace fs = std::filesystem;
using namespace doctor;

namespace {

// The fix of a file that exists but cannot be read: a permission can be
// given back; anything else (a directory in its place) is moved aside.
std::string unreadable_fix(const fs::path& path, const std::error_code& error) {
  if (error == std::errc::permission_denied && !platform::kWindows) return "chmod u+rw " + shell_path(path);
  return move_aside_command(path, ".unreadable");
}

// What mends settings.json: a save rewrites a file it can read; what
// cannot be read is moved aside or given its permission back, a link to
// nothing is removed unless its file comes back, a loop of links removed.
std::string settings_fix(const fs::path& path, const SettingsFileReport& report) {
  if (report.state != SettingsFileState::Unreadable) return "qel sync enable URL (or: qel sync disable)";
  switch (report.entry) {
    case SettingsEntry::DanglingLink:
      return remove_command(path) + " (or: put the file back at " + shell_path(report.link_target) + ")";
    case SettingsEntry::LinkLoop: return remove_command(path);
    case SettingsEntry::Directory:
    case SettingsEntry::File: break;
  }
  return unreadable_fix(path, report.error);
}

// The problem of a directory of the home that others than its owner may
// write in: they could put their own settings.json, remote and files in
// the agents' worktrees in place of the user's. Nothing on Windows, which
// has no mode bits (the folder's permissions are the user's to set), and
// for a directory that does not exist (yet).
std::optional<DoctorProblem> writable_by_others(const fs::path& directory, std::string_view what) {
  if (platform::kWindows) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::status(directory, error);
  if (error || !fs::is_directory(status)) return std::nullopt;
  const fs::perms others_write = fs::perms::group_write | fs::perms::others_write;
  if ((status.permissions() & others_write) == fs::perms::none) return std::nullopt;
  const std::string who = (status.permissions() & fs::perms::others_write) != fs::perms::none ? "anyone" : "its group";
  return DoctorProblem{std::string(what) + platform::path_to_text(directory) + " can be written by " + who +
                           ": they could replace the settings, the remote and the agents' files there",
                       "chmod go-w " + shell_path(directory)};
}

std::string settings_detail(SettingsFileState state) {
  switch (state) {
    case SettingsFileState::Missing: return "no settings.json yet (sync never set up)";
    case SettingsFileState::Readable: return "settings.json is readable";
    case SettingsFileState::Unreadable:
    case SettingsFileState::NotAnObject:
    case SettingsFileState::RecordUnreadable: break;
  }
  return "settings.json has a problem";
}

}  // namespace

DoctorCheck check_home() {
  DoctorCheck check{.name = std::string(kHomeCheck)};
  try {
    const HomeLocation location = locate_home();
    const fs::path& home = location.path;
    check.detail = platform::path_to_text(home) + " (from " + std::string(to_string(location.source)) + ")";
    if (auto problem = home_problem(location)) {
      check.problems.push_back({problem->text, problem->missing
                                                   ? make_directory_command(home) + " (or: " + set_home_command() + ")"
                                                   : set_home_command()});
      return check;
    }
    const fs::path probe = home / platform::path_from_text(".qel-doctor." + platform::unique_tag() + ".tmp");
    if (const std::error_code error = platform::write_new_file(probe, "", std::nullopt)) {
      check.problems.push_back(
          {"cannot write in the home " + platform::path_to_text(home) + ": " + error.message(), set_home_command()});
      return check;
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    for (const fs::path& directory : {home, home / "owlery", home / "psyches", home / "psyches" / "tracked"}) {
      if (auto problem = writable_by_others(directory, directory == home ? "the home " : "the directory ")) {
        check.problems.push_back(*std::move(problem));
      }
    }
  } catch (const FatalError& error) {
    check.problems.push_back({described(error), set_home_command()});
  }
  return check;
}

DoctorCheck check_settings_file() {
  DoctorCheck check{.name = std::string(kSettingsCheck)};
  const fs::path path = layout::settings_file();
  const SettingsFileReport report = inspect_settings_file();
  check.detail = settings_detail(report.state);
  if (const auto problem = settings_file_problem(report)) {
    check.problems.push_back(
        {*problem + "; sync reads as unset" +
             (report.state == SettingsFileState::NotAnObject ? " (a save keeps the old content in settings.json.bak)"
                                                             : ""),
         settings_fix(path, report)});
  }
  const fs::path backup = path.parent_path() / kSettingsBackupName;
  if (platform::entry_exists(backup)) {
    if (auto kept = platform::read_file(backup); !kept) {
      check.problems.push_back(
          {"settings.json.bak cannot be read: " + kept.error().message(), unreadable_fix(backup, kept.error())});
    } else {
      check.detail += "; settings.json.bak holds an earlier settings.json that was not a JSON object";
    }
  }
  return check;
}

namespace {

struct Step {
  std::string_view name;
  std::function<DoctorCheck()> check;
  bool needs_git;
  bool needs_home;
};

// The checks in the order they run, with what each needs.
const std::vector<Step>& steps() {
  static const std::vector<Step> all{
      {kGitCheck, check_git, false, false},
      {kHomeCheck, check_home, false, false},
      {kSettingsCheck, check_settings_file, false, true},
      {kSeedCheck, check_seed, true, true},
      {kOriginCheck, check_origin, true, true},
      {kIndexLocksCheck, check_index_locks, false, true},
      {kRebasesCheck, check_rebases, false, true},
      {kStashesCheck, check_sync_stashes, true, true},
      {kWorktreesCheck, check_worktree_admin, true, true},
      {kGitConfigCheck, check_git_settings, true, false},
      {kSecretsCheck, check_secrets, true, true},
      {kAgentSyncsCheck, check_agent_syncs, false, true},
      {kKeptBesideCheck, check_kept_beside, false, true},
  };
  return all;
}

// The check of `step`, or a skipped one when no variable names a home.
DoctorCheck run_step(const Step& step) {
  try {
    return step.check();
  } catch (const FatalError& error) {
    // No variable names a home, which the home check reports.
    return {.name = std::string(step.name), .detail = "not checked: " + std::string(error.what()), .skipped = true};
  }
}

}  // namespace

std::optional<DoctorCheck> run_doctor_check(std::string_view name) {
  for (const Step& step : steps()) {
    if (step.name == name) return run_step(step);
  }
  return std::nullopt;
}

std::vector<DoctorCheck> run_doctor() {
  std::vector<DoctorCheck> results;
  // What the git and home checks found: a check that needs what they found
  // missing is skipped rather than report the same cause again.
  bool git_ok = true;
  bool home_ok = true;
  for (const Step& step : steps()) {
    std::string_view unreachable;
    if (step.needs_git && !git_ok) unreachable = "git cannot be run (see the git check)";
    if (step.needs_home && !home_ok) unreachable = "no home to look in (see the home check)";
    if (!unreachable.empty()) {
      results.push_back(
          {.name = std::string(step.name), .detail = "not checked: " + std::string(unreachable), .skipped = true});
      continue;
    }
    results.push_back(run_step(step));
    if (step.name == kGitCheck) git_ok = results.back().ok();
    if (step.name == kHomeCheck) home_ok = results.back().ok();
  }
  return results;
}

}  // namespace qel
