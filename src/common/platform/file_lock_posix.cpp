// File locks on POSIX: flock on a descriptor of the lock file. flock locks
// belong to the open file, so two FileLocks of one process exclude each
// other too, and the lock goes when the descriptor is closed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/platform/file_lock.hpp"

namespace qel::platform {
namespace {

// How often a busy lock is tried again while waiting.
constexpr std::chrono::milliseconds kRetry{5};

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  FileLock lock;
  lock.native_ = fd;  // from here on the lock owns (and closes) the descriptor
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::this_thread::sleep_for(kRetry);
  }
  return lock;
}

void FileLock::release() noexcept {
  if (native_ != kNone) ::close(static_cast<int>(native_));  // closing the descriptor releases the lock
  native_ = kNone;
}

}  // namespace qel::platform
