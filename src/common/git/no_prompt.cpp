#include "common/git/no_prompt.hpp"

#include <algorithm>
#include <cctype>

#include "common/platform/env.hpp"

namespace qel {
namespace {

// The first word of a shell command, with its quotes removed: enough to
// name the program of the commands people put in GIT_SSH_COMMAND.
std::string program_word(std::string_view command) {
  std::string word;
  std::size_t at = command.find_first_not_of(" \t\n");
  char quote = '\0';
  for (; at < command.size(); ++at) {
    const char c = command[at];
    if (quote != '\0') {
      if (c == quote) {
        quote = '\0';
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::string with_batch_mode(std::string_view ssh_command) {
  const std::string program = program_word(ssh_command);
  const std::size_t slash = program.find_last_of("/\\");
  const std::string_view name = std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!equals_ignoring_case(name, "ssh") && !equals_ignoring_case(name, "ssh.exe")) return std::string(ssh_command);
  return std::string(ssh_command) + " -o BatchMode=yes";
}

void forbid_prompts(platform::SpawnOptions& spawn) {
  spawn.detach_terminal = true;
  spawn.set_env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  spawn.set_env.emplace_back("GIT_ASKPASS", "");
  spawn.unset_env.emplace_back("SSH_ASKPASS");
  spawn.set_env.emplace_back("SSH_ASKPASS_REQUIRE", "never");
  spawn.set_env.emplace_back("GCM_INTERACTIVE", "never");
  if (auto ssh_command = platform::get_env("GIT_SSH_COMMAND")) {
    spawn.set_env.emplace_back("GIT_SSH_COMMAND", with_batch_mode(*ssh_command));
  }
}

}  // namespace qel
