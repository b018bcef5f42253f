// File locks on Windows: LockFileEx on a handle of the lock file, so that
// two holders in one process exclude each other as two processes do.
#include "common/platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using platform::FileLock;

TEST(WindowsFileLock, HoldersInOneProcessExcludeEachOtherUntilReleased) {
  const TempDir dir;
  const fs::path path = dir.path() / "qel.lock";
  auto taken = FileLock::acquire(path, 0ms);
  ASSERT_TRUE(taken) << taken.error().message();
  std::optional<FileLock> first(std::move(*taken));
  const auto start = std::chrono::steady_clock::now();
  const auto busy = FileLock::acquire(path, 50ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), std::errc::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A holder moved elsewhere still holds; a waiter gets the lock once that
  // holder is destroyed.
  std::optional<FileLock> moved(std::move(*first));
  first.reset();
  EXPECT_FALSE(FileLock::acquire(path, 0ms));
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    moved.reset();
  });
  const auto waited = FileLock::acquire(path, 20s);
  EXPECT_TRUE(waited) << waited.error().message();
  release.join();
}

TEST(WindowsFileLock, ALockFileThatCannotBeOpenedIsTheSystemsError) {
  const TempDir dir;
  const auto lock = FileLock::acquire(dir.path() / "missing" / "qel.lock", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
}

}  // namespace
}  // namespace qel::test
