#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "common/platform/env.hpp"
#include "common/platform/file.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"

namespace qel::test {
namespace {

// Tests see no system or user git configuration: a user's commit signing,
// hooks path or identity must not change what they prove. Every git a test
// starts inherits this.
class HermeticGit : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_FALSE(platform::set_env("GIT_CONFIG_NOSYSTEM", "1"));
    ASSERT_FALSE(platform::set_env("GIT_CONFIG_GLOBAL", "/dev/null"));
  }
};

[[maybe_unused]] const auto* const kHermeticGit = ::testing::AddGlobalTestEnvironment(new HermeticGit);

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (auto previous = platform::get_env(name_)) previous_ = *previous;
  const std::error_code error = value ? platform::set_env(name_, *value) : platform::unset_env(name_);
  EXPECT_FALSE(error) << "changing " << name_ << ": " << error.message();
}

ScopedEnv::~ScopedEnv() {
  const std::error_code error = previous_ ? platform::set_env(name_, *previous_) : platform::unset_env(name_);
  EXPECT_FALSE(error) << "restoring " << name_ << ": " << error.message();
}

TempHome::TempHome() : home_("QEL_HOME", platform::path_to_text(dir_.path())) {}

const std::string& real_git() {
  static const std::string path = [] {
    std::string found = "git";
    const auto search = platform::get_env("PATH").value_or("");
    std::size_t start = 0;
    while (start <= search.size()) {
      const std::size_t end = std::min(search.find(':', start), search.size());
      const fs::path candidate = fs::path(search.substr(start, end - start)) / "git";
      if (end > start && fs::exists(candidate)) {
        found = candidate.string();
        break;
      }
      start = end + 1;
    }
    return found;
  }();
  return path;
}

StandIns::StandIns()
    : path_("PATH", platform::path_to_text(dir_.path()) + ":" + platform::get_env("PATH").value_or("")) {
  (void)real_git();  // resolved before the stand-ins shadow it
}

void StandIns::add(const std::string& name, std::string_view body) { write_script(dir_.path() / name, body); }

void StandIns::add_git(std::string_view before_real_git) {
  add("git", std::string(before_real_git) + "\nexec '" + real_git() + "' \"$@\"");
}

std::string private_command(const fs::path& dir, std::string_view args) {
  return "-C " + platform::path_to_text(dir) +
         " -c core.hooksPath=/dev/null -c commit.gpgSign=false -c push.gpgSign=false -c maintenance.auto=false"
         " -c core.logAllRefUpdates=true " +
         std::string(args);
}

std::string read_text(const fs::path& path) {
  auto content = platform::read_file(path);
  return content ? *content : "<missing>";
}

void write_text(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const std::error_code error = platform::write_file(path, content);
  ASSERT_FALSE(error) << "writing " << path << ": " << error.message();
}

void write_script(const fs::path& path, std::string_view body) {
  write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  GitRun run = git_in(dir, args);
  EXPECT_EQ(run.status, 0) << "git " << testing::PrintToString(args) << " failed: " << run.err;
  return std::string(platform::trim(text_of(run.out)));
}

int run_in_shell(const std::string& command) {
  auto shell = platform::Process::spawn({.program = "/bin/sh", .args = {"-c", command}});
  if (!shell) return -1;
  const auto ended = shell->communicate(std::nullopt, std::chrono::milliseconds(100));
  return ended ? ended->exit_code : -1;
}

LinkedWorktree linked(const fs::path& worktree) {
  auto checked = linked_worktree(worktree, seed_path());
  EXPECT_TRUE(checked) << platform::path_to_text(worktree) << " is not linked to the tracked repository";
  return checked.value_or(LinkedWorktree{worktree, {}});
}

}  // namespace qel::test
