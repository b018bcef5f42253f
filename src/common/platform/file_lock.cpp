// What file locks do the same way on every platform: waiting for a busy
// lock, and owning and handing over the open lock file.
#include <thread>
#include <utility>

#include "common/platform/file_lock.hpp"

namespace qel::platform {
namespace {

// How often a busy lock is tried again while waiting.
constexpr std::chrono::milliseconds kRetry{5};

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  auto lock = open(path);
  if (!lock) return lock;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto taken = lock->try_lock();
    if (!taken) return std::unexpected(taken.error());
    // A holder that removed the file released the lock after it: the file
    // now at `path` is another one, and its lock is the one to take.
    if (*taken && lock->is_named_by(path)) return lock;
    if (*taken) {
      lock = open(path);
      if (!lock) return lock;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::this_thread::sleep_for(kRetry);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace qel::platform
