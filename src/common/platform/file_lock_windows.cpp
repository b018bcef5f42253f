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

bool FileLock::is_named_by(const std::filesystem::path& path) const noexcept {
  // A removed file that is still open cannot be opened by its name.
  const win32::Handle named(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION open_file{};
  BY_HANDLE_FILE_INFORMATION by_name{};
  return named && ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(native_), &open_file) &&
         ::GetFileInformationByHandle(named.get(), &by_name) &&
         open_file.dwVolumeSerialNumber == by_name.dwVolumeSerialNumber &&
         open_file.nFileIndexHigh == by_name.nFileIndexHigh && open_file.nFileIndexLow == by_name.nFileIndexLow;
}

void FileLock::release() noexcept {
  // Closing the handle releases the lock.
  if (native_ != kNone) (void)win32::Handle(reinterpret_cast<HANDLE>(native_)).close();
  native_ = kNone;
}

}  // namespace qel::platform
