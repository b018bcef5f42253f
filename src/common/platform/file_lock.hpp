// An exclusive advisory lock on a file, for work that separate processes
// (and threads) must not do at the same time. The system releases the lock
// when its holder ends, however it ends, so a killed holder never leaves a
// stale lock behind. A lock file may be removed, but only by a holder of
// its lock, before it releases it: a lock is only ever taken on the file
// its path names at that moment, so nobody holds a lock on a removed file
// that a newcomer's file of the same name would not exclude.
//
//   auto lock = platform::FileLock::acquire(dir / "qel.lock", 5s);
//   if (!lock) return lock.error();  // std::errc::timed_out when busy
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace qel::platform {

class FileLock {
 public:
  // Takes the lock on `path` (the file is created when missing), waiting at
  // most `wait` while another holder has it. Errors: std::errc::timed_out
  // when the wait ran out; otherwise the system's error opening the file.
  [[nodiscard]] static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                                        std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

 private:
  FileLock() = default;
  // Opens (creates) the lock file without taking the lock.
  [[nodiscard]] static std::expected<FileLock, std::error_code> open(const std::filesystem::path& path);
  // Takes the lock if it is free: true when taken, false when busy.
  [[nodiscard]] std::expected<bool, std::error_code> try_lock() noexcept;
  // Whether `path` still names the open lock file (it was not removed, or
  // removed and made again, since it was opened).
  [[nodiscard]] bool is_named_by(const std::filesystem::path& path) const noexcept;
  void release() noexcept;

  // The descriptor (POSIX) or handle (Windows) of the open lock file.
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

}  // namespace qel::platform
