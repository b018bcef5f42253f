#include "common/doctor/fix_commands.hpp"

#include "common/platform/os.hpp"
#include "common/platform/text.hpp"

namespace qel::doctor {

std::string shown_url(std::string_view url) { return std::string(url); }

std::string shell_word(std::string_view text) {
  if constexpr (platform::kWindows) {
    // cmd: a double quote cannot occur in a Windows path.
    return "\"" + std::string(text) + "\"";
  } else {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }
}

std::string shell_path(const std::filesystem::path& path) { return shell_word(platform::path_to_text(path)); }

std::string git_in(const std::filesystem::path& dir, std::string_view args) {
  return "git -C " + shell_path(dir) + " " + std::string(args);
}

std::string remove_command(const std::filesystem::path& path) {
  return (platform::kWindows ? "del " : "rm ") + shell_path(path);
}

std::string make_directory_command(const std::filesystem::path& path) {
  // cmd's mkdir makes the missing parents too.
  return (platform::kWindows ? "mkdir " : "mkdir -p ") + shell_path(path);
}

std::string move_aside_command(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path aside = path;
  aside += platform::path_from_text(suffix);
  return (platform::kWindows ? "move " : "mv ") + shell_path(path) + " " + shell_path(aside);
}

std::string set_home_command() {
  return platform::kWindows ? "set QEL_HOME=<a writable directory>" : "export QEL_HOME=<a writable directory>";
}

DoctorProblem git_run_problem(std::string_view command, const GitError& error) {
  if (error.kind == GitError::Kind::SpawnFailed) {
    return {std::string(command) + ": git cannot be started", "install git and put it on PATH (then: git --version)"};
  }
  // A problem is one line: the first of git's complaint.
  const std::string shown = to_string(error);
  std::string_view rest = platform::trim(shown);
  return {std::string(command) + ": " + std::string(platform::take_line(rest)),
          "see what git says: " + std::string(command)};
}

}  // namespace qel::doctor
