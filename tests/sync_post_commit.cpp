// The scenario program: registers sync_post_commit_updates_remote with the
// test runner, runs it and ends with status 0 (passed or skipped) or 101.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/interrupt.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "common/sync_fixtures.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"

namespace qel::test {
namespace {

constexpr std::string_view kAgent = "tolvo";
constexpr const char* kBranch = "a-tolvo";

// The log of `branch` in `repo`, one line per commit, newest first, or empty
// text when git fails there (for example, when the branch does not exist).
std::string remote_log(const std::filesystem::path& repo, const std::string& branch) {
  GitRun run = git_in(repo, {"log", branch, "--oneline"});
  return run.status == 0 ? text_of(run.out) : std::string();
}

[[noreturn]] void fail(const std::string& message) { throw ScenarioFailure(message); }

// An optional text in debug form: None, or Some("...") with escapes.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + quote(*text) + ")" : "None";
}

// An equality check whose report shows both compared values.
template <typename T>
void check_equal(const T& left, const T& right, const std::string& message) {
  if (left == right) return;
  std::ostringstream report;
  report << message << "\n  left: " << left << "\n right: " << right;
  fail(report.str());
}

void check_contains(const std::string& text, std::string_view needle, const std::string& message) {
  if (text.find(needle) == std::string::npos) fail(message + text);
}

// Writes the payload file, creating or replacing it.
void write_payload(const std::filesystem::path& file, std::string_view content) {
  if (auto error = platform::write_file(file, content)) {
    fail("writing " + platform::path_to_text(file) + " failed: " + error.message());
  }
}

void sync_post_commit_updates_remote() {
  if (!git_available()) {
    std::fputs("skip sync_post_commit_updates_remote: git not on PATH\n", stderr);
    return;
  }
  const TempDir home;
  const RemoveOnInterrupt remove_when_interrupted(home.path());
  const HomeOverride home_override = override_home(home.path());

  const std::filesystem::path remote = home.path() / "fake-remote.git";
  init_bare_remote(remote);
  // A Windows path is written with forward slashes; elsewhere a backslash
  // is a character of a file name.
  std::string remote_url = platform::path_to_text(remote);
  if constexpr (platform::kWindows) std::replace(remote_url.begin(), remote_url.end(), '\\', '/');

  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = remote_url;
  if (auto error = save_sync_settings(settings)) fail("save_sync_settings failed: " + error.message());

  auto worktree = ensure_agent_worktree(kAgent);
  if (!worktree) fail("ensure worktree: " + debug_string(worktree.error()));

  const std::string remotes = text_of(git_in(*worktree, {"remote", "-v"}).out);
  if (remotes.find("origin") == std::string::npos || remotes.find(remote_url) == std::string::npos) {
    fail("Enabled state must wire origin = remote_url on the worktree; got: " + remotes);
  }

  const std::filesystem::path payload = *worktree / "test.md";
  write_payload(payload, "phase 35 test\n");
  if (auto done = commit_agent_payload(kAgent, {"test.md"}, "phase 35 test"); !done) {
    fail("commit_agent_payload must succeed: " + debug_string(done.error()));
  }
  check_contains(text_of(git_in(*worktree, {"log", "-1", "--oneline"}).out), "phase 35 test",
                 "payload must be committed locally; got: ");
  check_contains(remote_log(remote, kBranch), "phase 35 test",
                 "fake remote a-tolvo must show the pushed commit; got: ");

  const SyncSettings first = load_sync_settings();
  check_equal(first.consecutive_failures, 0u,
              "successful post-commit sync must leave consecutive_failures at 0; reason=" +
                  debug_optional(first.last_failure_reason));
  if (first.last_failure_ts) fail("last_failure_ts must be None");
  if (first.last_failure_reason) fail("last_failure_reason must be None");

  write_payload(payload, "phase 35 test v2\n");
  if (auto done = commit_agent_payload(kAgent, {"test.md"}, "phase 35 test v2"); !done) {
    fail("second commit_agent_payload must succeed: " + debug_string(done.error()));
  }
  const std::string log = remote_log(remote, kBranch);
  check_contains(log, "phase 35 test v2", "fake remote a-tolvo must show the SECOND pushed commit; got: ");
  std::size_t matching = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("phase 35 test") != std::string::npos) ++matching;
  }
  if (matching < 2) {
    fail("remote a-tolvo must carry both payload commits; got " + std::to_string(matching) +
         " matching lines in: " + log);
  }

  const SyncSettings second = load_sync_settings();
  check_equal(second.consecutive_failures, 0u,
              "second sync must also leave counters clean; reason=" + debug_optional(second.last_failure_reason));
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

namespace {

// Whether `arg` asks for help. GoogleTest prints its help for "--help" and
// "--gtest_help"; the other common spellings are handed to it as "--help".
bool asks_for_help(std::string_view arg) {
  return arg == "--help" || arg == "--gtest_help" || arg == "-h" || arg == "-?" || arg == "/?";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFailed = 101;
  static char help[] = "--help";
  bool help_asked = false;
  for (int i = 1; i < argc; ++i) {
    if (!asks_for_help(argv[i])) continue;
    help_asked = true;
    argv[i] = help;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // The help is printed; a usable command line that runs nothing.
  if (help_asked) return 0;
  if (argc > 1) {
    std::fprintf(stderr, "unrecognized argument: %s\n", argv[1]);
    return kFailed;
  }
  for (const auto& scenario : qel::test::kScenarios) {
    ::testing::RegisterTest(
        scenario.kind, scenario.name, nullptr, nullptr, __FILE__, __LINE__,
        [function = scenario.function]() -> ::testing::Test* { return new qel::test::Scenario(function); });
  }
  return RUN_ALL_TESTS() == 0 ? 0 : kFailed;
}
