// What file locks do the same way on every platform: owning and handing
// over the open lock file.
#include <utility>

#include "common/platform/file_lock.hpp"

namespace qel::platform {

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
