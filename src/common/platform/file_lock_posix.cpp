// File locks on POSIX: flock on a descriptor of the lock file. flock locks
// belong to the open file, so two FileLocks of one process exclude each
// other too, and the lock goes when the descriptor is closed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/file_lock.hpp"

namespace qel::platform {

std::expected<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  FileLock lock;
  lock.native_ = fd;
  return lock;
}

std::expected<bool, std::error_code> FileLock::try_lock() noexcept {
  while (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return true;
}

bool FileLock::is_named_by(const std::filesystem::path& path) const noexcept {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(static_cast<int>(native_), &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void FileLock::release() noexcept {
  if (native_ != kNone) ::close(static_cast<int>(native_));  // closing the descriptor releases the lock
  native_ = kNone;
}

}  // namespace qel::platform
