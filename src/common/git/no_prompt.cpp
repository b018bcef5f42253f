#include "common/git/no_prompt.hpp"

#include <algorithm>
#include <cctype>

#include "common/git/git_words.hpp"
#include "common/git/private_repo.hpp"
#include "common/platform/env.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

// Where the first word of a shell command ends, and that word with its
// quotes removed: enough to name the program of the commands people put
// in GIT_SSH_COMMAND.
struct ProgramWord {
  std::string word;
  std::size_t end = 0;
};

ProgramWord program_word(std::string_view command) {
  ProgramWord program;
  std::size_t at = command.find_first_not_of(" \t\n");
  char quote = '\0';
  for (; at < command.size(); ++at) {
    const char c = command[at];
    if (quote != '\0') {
      if (c == quote) {
        quote = '\0';
      } else {
        program.word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      break;
    } else {
      program.word += c;
    }
  }
  program.end = std::min(at, command.size());
  return program;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// `text` as one word of a POSIX shell, which git runs GIT_SSH_COMMAND with.
std::string shell_quoted(std::string_view text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

std::string with_ssh_options(std::string_view ssh_command) {
  const ProgramWord program = program_word(ssh_command);
  const std::size_t slash = program.word.find_last_of("/\\");
  const std::string_view name = std::string_view(program.word).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!equals_ignoring_case(name, "ssh") && !equals_ignoring_case(name, "ssh.exe")) return std::string(ssh_command);
  const std::string options = " -o BatchMode=yes -o ConnectTimeout=" + std::to_string(kStallLimit.count()) +
                              " -o ServerAliveInterval=" + std::to_string(kSshAliveInterval.count()) +
                              " -o ServerAliveCountMax=" + std::to_string(kSshAliveProbes);
  return std::string(ssh_command.substr(0, program.end)) + options + std::string(ssh_command.substr(program.end));
}

std::optional<std::string> configured_ssh_command(const std::filesystem::path& dir, std::chrono::nanoseconds limit) {
  if (auto command = platform::get_env("GIT_SSH_COMMAND")) return *std::move(command);
  auto configured =
      run_private_git(platform::path_to_text(dir), {"config", "--get", "core.sshCommand"}, std::nullopt, limit);
  if (configured) return *std::move(configured);
  // git config says "not set" with a bare exit status 1.
  if (!failed_silently(configured.error())) return std::nullopt;
  if (auto program = platform::get_env("GIT_SSH"); program && !program->empty()) return shell_quoted(*program);
  return "ssh";
}

bool is_ssh_url(std::string_view url) noexcept {
  for (const std::string_view scheme : {"ssh://", "git+ssh://", "ssh+git://"}) {
    if (url.starts_with(scheme)) return true;
  }
  if (url.find("://") != std::string_view::npos) return false;
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find_first_of("/\\");
  const bool drive_letter = colon == 1 && std::isalpha(static_cast<unsigned char>(url[0]));
  return colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash) &&
         !drive_letter;
}

void prepare_remote_run(platform::SpawnOptions& spawn, const std::optional<std::string>& ssh_command) {
  spawn.detach_terminal = true;
  spawn.set_env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  spawn.set_env.emplace_back("GIT_ASKPASS", "");
  spawn.unset_env.emplace_back("SSH_ASKPASS");
  spawn.set_env.emplace_back("SSH_ASKPASS_REQUIRE", "never");
  spawn.set_env.emplace_back("GCM_INTERACTIVE", "never");
  spawn.set_env.emplace_back("GIT_HTTP_LOW_SPEED_LIMIT", "1");
  spawn.set_env.emplace_back("GIT_HTTP_LOW_SPEED_TIME", std::to_string(kStallLimit.count()));
  if (ssh_command) {
    spawn.set_env.emplace_back("GIT_SSH_COMMAND", with_ssh_options(*ssh_command));
  } else if (auto command = platform::get_env("GIT_SSH_COMMAND")) {
    spawn.set_env.emplace_back("GIT_SSH_COMMAND", with_ssh_options(*command));
  }
}

}  // namespace qel
