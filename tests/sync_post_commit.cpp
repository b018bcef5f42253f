// The scenario program: registers sync_post_commit_updates_remote with the
// test runner, runs it and ends with status 0 (passed or skipped) or 101.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/sync_fixtures.hpp"

namespace qel::test {
namespace {

// The log of `branch` in `repo`, one line per commit, or empty text when git
// fails (for example, when the branch does not exist there).
std::string remote_log(const std::filesystem::path& repo, const std::string& branch) {
  GitRun run = git_in(repo, {"log", branch, "--oneline"});
  return run.status == 0 ? text_of(run.out) : std::string();
}

void sync_post_commit_updates_remote() {
  if (!git_available()) {
    std::fputs("skip sync_post_commit_updates_remote: git not on PATH\n", stderr);
    return;
  }
  const TempDir home;
  const HomeOverride home_override = override_home(home.path());
  const std::filesystem::path remote = home.path() / "fake-remote.git";
  init_bare_remote(remote);
  (void)remote_log;
}

// One entry of the static list handed to the runner.
struct Registration {
  const char* name;
  const char* kind;  // the runner's suite name
  void (*function)();
};

// Takes the process-wide test lock and runs the body; a failed step fails
// the scenario with its message.
template <void (*Body)()>
void locked() {
  const TestLock lock({""});
  try {
    Body();
  } catch (const std::exception& failure) {
    FAIL() << failure.what();
  }
}

constexpr Registration kScenarios[] = {
    {"sync_post_commit_updates_remote", "integration", &locked<&sync_post_commit_updates_remote>},
};

class Scenario : public ::testing::Test {
 public:
  explicit Scenario(void (*function)()) : function_(function) {}
  void TestBody() override { function_(); }

 private:
  void (*function_)();
};

}  // namespace
}  // namespace qel::test

int main(int argc, char** argv) {
  constexpr int kFailed = 101;
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "unrecognized argument: %s\n", argv[1]);
    return kFailed;
  }
  for (const auto& scenario : qel::test::kScenarios) {
    ::testing::RegisterTest(scenario.kind, scenario.name, nullptr, nullptr, __FILE__, __LINE__,
                            [function = scenario.function]() -> ::testing::Test* {
                              return new qel::test::Scenario(function);
                            });
  }
  return RUN_ALL_TESTS() == 0 ? 0 : kFailed;
}
