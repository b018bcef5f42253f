// File locks on POSIX: flock on a descriptor of the lock file. flock locks
// belong to the open file, so two FileLocks of one process exclude each
// other too, and the lock goes when the descriptor is closed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
  FileLock lock;
  do {
    lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (lock.fd_ < 0 && errno == EINTR);
  if (lock.fd_ < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::this_thread::sleep_for(kRetry);
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  fd_ = -1;
}

}  // namespace qel::platform
