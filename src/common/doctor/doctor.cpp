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
  } catch (const FatalError& error) {
    check.problems.push_back({error.what(), set_home_command()});
  }
  return check;
}

DoctorCheck check_settings_file() {
  DoctorCheck check{.name = std::string(kSettingsCheck)};
  const fs::path path = layout::settings_file();
  const SettingsFileReport report = inspect_settings_file();
  check.detail = settings_detail(report.state);
  const std::string rewrite = "qel sync enable URL (or: qel sync disable)";
  switch (report.state) {
    case SettingsFileState::Unreadable:
      check.problems.push_back({"settings.json cannot be read: " + report.error.message() + "; sync reads as unset",
                                unreadable_fix(path, report.error)});
      break;
    case SettingsFileState::NotAnObject:
      check.problems.push_back(
          {"settings.json is not a JSON object; sync reads as unset (a save keeps the old "
           "content in settings.json.bak)",
           rewrite});
      break;
    case SettingsFileState::RecordUnreadable:
      check.problems.push_back(
          {"the \"sync\" member of settings.json is not a sync record; sync reads as unset", rewrite});
      break;
    case SettingsFileState::Missing:
    case SettingsFileState::Readable: break;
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

std::vector<DoctorCheck> run_doctor() {
  struct Step {
    std::string_view name;
    std::function<DoctorCheck()> check;
    bool needs_git;
    bool needs_home;
  };
  const Step steps[] = {
      {kGitCheck, check_git, false, false},
      {kHomeCheck, check_home, false, false},
      {kSettingsCheck, check_settings_file, false, true},
      {kSeedCheck, check_seed, true, true},
      {kOriginCheck, check_origin, true, true},
      {kIndexLocksCheck, check_index_locks, false, true},
      {kRebasesCheck, check_rebases, false, true},
      {kWorktreesCheck, check_worktree_admin, true, true},
      {kGitConfigCheck, check_git_settings, true, false},
      {kSecretsCheck, check_secrets, true, true},
  };
  std::vector<DoctorCheck> results;
  // What the git and home checks found: a check that needs what they found
  // missing is skipped rather than report the same cause again.
  bool git_ok = true;
  bool home_ok = true;
  for (const Step& step : steps) {
    std::string_view unreachable;
    if (step.needs_git && !git_ok) unreachable = "git cannot be run (see the git check)";
    if (step.needs_home && !home_ok) unreachable = "no home to look in (see the home check)";
    if (!unreachable.empty()) {
      results.push_back(
          {.name = std::string(step.name), .detail = "not checked: " + std::string(unreachable), .skipped = true});
      continue;
    }
    try {
      results.push_back(step.check());
    } catch (const FatalError& error) {
      // No variable names a home, which the home check reports.
      results.push_back(
          {.name = std::string(step.name), .detail = "not checked: " + std::string(error.what()), .skipped = true});
    }
    if (step.name == kGitCheck) git_ok = results.back().ok();
    if (step.name == kHomeCheck) home_ok = results.back().ok();
  }
  return results;
}

}  // namespace qel
