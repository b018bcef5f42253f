#include "common/git/no_prompt.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "support.hpp"

namespace qel::test {
namespace {

constexpr std::string_view kOptions =
    " -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2";

TEST(WithSshOptions, PutsTheOptionsRightAfterAnOpensshProgramOnly) {
  // The command, and where the options go in it ("" for nowhere).
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"ssh", "ssh|"},
      {"ssh -F /tmp/ssh_config", "ssh| -F /tmp/ssh_config"},
      // Before the user's own options, which would otherwise win.
      {"/usr/bin/ssh -o ConnectTimeout=60 -i ~/.ssh/deploy_key",
       "/usr/bin/ssh| -o ConnectTimeout=60 -i ~/.ssh/deploy_key"},
      {"  SSH.EXE -v", "  SSH.EXE| -v"},
      {"'C:/Program Files/OpenSSH/ssh.exe' -i key", "'C:/Program Files/OpenSSH/ssh.exe'| -i key"},
      {"\"C:\\Windows\\System32\\OpenSSH\\ssh.exe\"", "\"C:\\Windows\\System32\\OpenSSH\\ssh.exe\"|"},
      {"plink -batch", ""},
      {"tortoiseplink.exe", ""},
      {"sshpass -f pass ssh", ""},
      {"/opt/bin/ssh-wrapper", ""},
      {"", ""},
  };
  for (const auto& [command, placed] : rows) {
    SCOPED_TRACE(command);
    std::string expected(command);
    if (const std::size_t bar = placed.find('|'); bar != std::string_view::npos) {
      expected = std::string(placed.substr(0, bar)) + std::string(kOptions) + std::string(placed.substr(bar + 1));
    }
    EXPECT_EQ(with_ssh_options(command), expected);
  }
}

TEST(IsSshUrl, TakesGitsSshFormsOnly) {
  const std::pair<std::string_view, bool> rows[] = {
      {"ssh://git@example.com/me/agents.git", true},
      {"git+ssh://example.com/agents.git", true},
      {"ssh+git://example.com/agents.git", true},
      {"git@example.com:me/agents.git", true},
      {"example.com:agents.git", true},
      {"https://example.com/me/agents.git", false},
      {"git://example.com/agents.git", false},
      {"file:///srv/agents.git", false},
      {"/srv/agents.git", false},
      {"./rel:ative/agents.git", false},
      {"C:\\Users\\me\\agents.git", false},
      {"C:/Users/me/agents.git", false},
      {"", false},
  };
  for (const auto& [url, ssh] : rows) {
    SCOPED_TRACE(url);
    EXPECT_EQ(is_ssh_url(url), ssh);
  }
}

TEST(ConfiguredSshCommand, FollowsGitsOrder) {
  const TempDir repository;
  git_ok(repository.path(), {"init", "-q"});
  const ScopedEnv no_command("GIT_SSH_COMMAND", std::nullopt);
  const ScopedEnv no_program("GIT_SSH", std::nullopt);
  EXPECT_EQ(configured_ssh_command(repository.path(), std::chrono::seconds(5)), "ssh");
  {
    const ScopedEnv program("GIT_SSH", "/opt/my ssh's/ssh");
    EXPECT_EQ(configured_ssh_command(repository.path(), std::chrono::seconds(5)), "'/opt/my ssh'\\''s/ssh'");
    git_ok(repository.path(), {"config", "core.sshCommand", "ssh -i key"});
    EXPECT_EQ(configured_ssh_command(repository.path(), std::chrono::seconds(5)), "ssh -i key");
    const ScopedEnv command("GIT_SSH_COMMAND", "ssh -F conf");
    EXPECT_EQ(configured_ssh_command(repository.path(), std::chrono::seconds(5)), "ssh -F conf");
  }
}

}  // namespace
}  // namespace qel::test
