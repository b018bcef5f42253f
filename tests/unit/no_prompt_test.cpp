#include "common/git/no_prompt.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace qel::test {
namespace {

TEST(WithBatchMode, AddsTheOptionToOpensshCommandsOnly) {
  const std::pair<std::string_view, bool> rows[] = {
      {"ssh", true},
      {"ssh -F /tmp/ssh_config", true},
      {"/usr/bin/ssh -i ~/.ssh/deploy_key", true},
      {"  SSH.EXE -v", true},
      {"'C:/Program Files/OpenSSH/ssh.exe' -i key", true},
      {"\"C:\\Windows\\System32\\OpenSSH\\ssh.exe\"", true},
      {"plink -batch", false},
      {"tortoiseplink.exe", false},
      {"sshpass -f pass ssh", false},
      {"/opt/bin/ssh-wrapper", false},
      {"", false},
  };
  for (const auto& [command, batch] : rows) {
    SCOPED_TRACE(command);
    EXPECT_EQ(with_batch_mode(command), std::string(command) + (batch ? " -o BatchMode=yes" : ""));
  }
}

}  // namespace
}  // namespace qel::test
