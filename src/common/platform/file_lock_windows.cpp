// File locks on Windows: LockFileEx on a handle of the lock file. The lock
// belongs to the handle, so two FileLocks of one process exclude each other
// too, and it goes when the handle is closed or the process ends.
#include "common/platform/file_lock.hpp"
#include "common/platform/win32.hpp"

namespace qel::platform {

std::expected<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_error());
  FileLock lock;
  lock.native_ = reinterpret_cast<std::intptr_t>(file.release());
  return lock;
}

std::expected<bool, std::error_code> FileLock::try_lock() noexcept {
  OVERLAPPED whole_file{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole_file)) {
    return true;
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return std::unexpected(win32::last_error());
}

void FileLock::release() noexcept {
  // Closing the handle releases the lock.
  if (native_ != kNone) (void)win32::Handle(reinterpret_cast<HANDLE>(native_)).close();
  native_ = kNone;
}

}  // namespace qel::platform
