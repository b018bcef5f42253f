#include "common/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/platform/process.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using platform::FileLock;

TEST(FileLock, HoldersExcludeEachOtherUntilReleased) {
  const TempDir dir;
  const fs::path path = dir.path() / "qel.lock";
  std::optional<FileLock> first(*FileLock::acquire(path, 0ms));
  // Another holder in the same process waits, then gives up.
  const auto start = std::chrono::steady_clock::now();
  const auto busy = FileLock::acquire(path, 50ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), std::errc::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A waiter gets it as soon as the holder lets go.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();
  });
  EXPECT_TRUE(FileLock::acquire(path, 10s));
  release.join();
}

TEST(FileLock, AHolderThatDiesLeavesNoStaleLock) {
  const TempDir dir;
  const fs::path path = dir.path() / "qel.lock";
  // The shell takes the lock on its descriptor 9 and becomes `sleep`, which
  // keeps the descriptor: the child itself is the holder.
  auto holder = platform::Process::spawn(
      {.program = "sh", .args = {"-c", "exec 9>\"$0\"; flock 9; exec sleep 30", path.string()}});
  ASSERT_TRUE(holder) << holder.error().message();
  // Once the other process holds it, this one cannot take it.
  bool held_elsewhere = false;
  for (int tries = 0; tries < 500 && !held_elsewhere; ++tries) {
    held_elsewhere = !FileLock::acquire(path, 0ms);
    if (!held_elsewhere) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held_elsewhere);
  platform::terminate_process(holder->id());
  const auto after = FileLock::acquire(path, 10s);
  EXPECT_TRUE(after) << after.error().message();
}

TEST(FileLock, ALockFileThatCannotBeOpenedIsTheSystemsError) {
  const TempDir dir;
  const auto lock = FileLock::acquire(dir.path() / "missing" / "qel.lock", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qel::test
