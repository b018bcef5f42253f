// File locks on Windows: LockFileEx on a handle of the lock file. The lock
// belongs to the handle, so two FileLocks of one process exclude each other
// too, and it goes when the handle is closed or the process ends.
#include <thread>

#include "common/platform/file_lock.hpp"
#include "common/platform/win32.hpp"

namespace qel::platform {
namespace {

// How often a busy lock is tried again while waiting.
constexpr std::chrono::milliseconds kRetry{5};

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::last_error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED whole_file{};
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole_file)) {
      break;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return std::unexpected(win32::last_error());
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::this_thread::sleep_for(kRetry);
  }
  FileLock lock;
  lock.native_ = reinterpret_cast<std::intptr_t>(file.release());
  return lock;
}

void FileLock::release() noexcept {
  // Closing the handle releases the lock.
  if (native_ != kNone) (void)win32::Handle(reinterpret_cast<HANDLE>(native_)).close();
  native_ = kNone;
}

}  // namespace qel::platform
