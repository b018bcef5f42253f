#include "common/doctor/fix_commands.hpp"

#include "common/platform/command_line.hpp"
#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "qel/credentials.hpp"

namespace qel::doctor {

std::string shown_url(std::string_view url) { return hide_credentials(url); }

std::string posix_shell_word(std::string_view text) {
  // Nothing between single quotes means anything to the shell; a single
  // quote itself ends the quoting, is given escaped, and starts it again.
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string cmd_word(std::string_view text) {
  // Within double quotes cmd acts only on '"' (which ends them) and '%' or
  // '!' (variables): other text goes in quotes as it is, unless a final
  // backslash would escape the closing quote for the program. Any other text
  // is written as the program's argument splitting reads it (see
  // append_argument) with every character cmd acts on escaped by a caret;
  // "%NAME^%" names no variable, so nothing expands at a prompt either.
  if (text.find_first_of("\"%!") == std::string_view::npos && !text.ends_with('\\')) {
    return "\"" + std::string(text) + "\"";
  }
  std::string argument;
  platform::append_argument(argument, text);
  std::string word;
  for (const char c : argument) {
    if (std::string_view("^&|<>()\"%!").find(c) != std::string_view::npos) word += '^';
    word += c;
  }
  return word;
}

std::string shell_word(std::string_view text) { return platform::kWindows ? cmd_word(text) : posix_shell_word(text); }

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

std::string in_home_command(const std::filesystem::path& home) {
  if (platform::kWindows) return "set \"QEL_HOME=" + platform::path_to_text(home) + "\" && ";
  return "QEL_HOME=" + shell_path(home) + " ";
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
