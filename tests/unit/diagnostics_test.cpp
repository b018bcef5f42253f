// A host program's sink takes every line the library writes, from every
// thread, and nothing reaches standard error while it is set.
#include "qel/diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/git/stamp.hpp"
#include "common/platform/diagnostics.hpp"
#include "common/tracked/git_failure.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Line = std::pair<DiagnosticSeverity, std::string>;

// A sink that keeps every line, set until released.
class KeptLines {
 public:
  KeptLines() {
    set_diagnostic_sink([this](DiagnosticSeverity severity, std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(severity, std::string(line));
    });
  }
  KeptLines(const KeptLines&) = delete;
  KeptLines& operator=(const KeptLines&) = delete;
  ~KeptLines() { set_diagnostic_sink(nullptr); }

  // How many kept lines have `severity` and begin with `start`.
  [[nodiscard]] std::size_t count(DiagnosticSeverity severity, std::string_view start) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        lines_, [&](const Line& line) { return line.first == severity && line.second.starts_with(start); }));
  }
  [[nodiscard]] std::string all() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [severity, line] : lines_) text += std::to_string(static_cast<int>(severity)) + " " + line + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST(Diagnostics, AHostsSinkTakesEveryKindOfLineAndStandardErrorGetsNone) {
  const TempHome home;
  // Legacy flat files the migration reports on every bootstrap: one it
  // moves (a notice), one it will not take (a warning each time).
  write_text(tracked_root() / "tolvo.md", "notes\n");
  write_text(home.path() / "target.md", "target\n");
  fs::create_symlink(home.path() / "target.md", tracked_root() / "gamma.md");
  write_text(home.path() / "settings.json", "[1]");
  const TempDir outside;

  testing::internal::CaptureStderr();
  std::string written;
  {
    const KeptLines kept;
    ASSERT_TRUE(bootstrap_tracked_repo());
    // A stale index.lock in tolvo's worktree.
    const fs::path lock = seed_path() / "worktrees" / "tolvo" / "index.lock";
    write_text(lock, "");
    fs::last_write_time(lock, fs::file_time_type::clock::now() - 120s);
    ASSERT_TRUE(ensure_agent_worktree("tolvo"));
    // A settings file that is not an object is kept aside.
    ASSERT_FALSE(save_sync_settings({.state = SyncState::Declined}));
    // git missing: the conversion's warning.
    (void)tracked_error_from(GitError::spawn_failed());
    // A stamp outside any repository.
    (void)work_context(outside.path());
    // The fatal line (the library ends the process after it).
    diagnostics::fatal("fatal: cannot start a watchdog thread: test");
    // Lines from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { EXPECT_TRUE(bootstrap_tracked_repo()); });
    for (std::thread& thread : threads) thread.join();

    SCOPED_TRACE(kept.all());
    EXPECT_EQ(kept.count(DiagnosticSeverity::Notice, "migrated 1 agents to forked layout"), 1u);
    EXPECT_EQ(kept.count(DiagnosticSeverity::Notice, "tracked: removed stale index.lock at "), 1u);
    EXPECT_EQ(kept.count(DiagnosticSeverity::Warning, "WARNING: settings.json was not a JSON object"), 1u);
    EXPECT_EQ(kept.count(DiagnosticSeverity::Warning, "WARNING: git unavailable \u2014 tracked-dir not versioned"), 1u);
    EXPECT_EQ(kept.count(DiagnosticSeverity::Warning, "WARNING: git unavailable / timed out (>500ms)"), 1u);
    EXPECT_EQ(kept.count(DiagnosticSeverity::Fatal, "fatal: cannot start a watchdog thread: test"), 1u);
    // The first bootstrap, tolvo's worktree request and the four threads.
    EXPECT_EQ(kept.count(DiagnosticSeverity::Warning, "WARNING: skipping symlinked legacy file "), 6u);
    written = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(written, "");
}

TEST(Diagnostics, WithoutASinkEachLineGoesToStandardError) {
  {
    const KeptLines kept;
  }  // set, then taken away again
  testing::internal::CaptureStderr();
  diagnostics::warn("WARNING: one");
  diagnostics::notice("tracked: two");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: one\ntracked: two\n");
}

}  // namespace
}  // namespace qel::test
