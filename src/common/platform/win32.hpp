// What the Windows platform files share, and only they include: UTF-8 text
// to UTF-16 and back, the system error of the last failed call, an owned
// handle, and the environment read as UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qel::platform::win32 {

// `text` as UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);
// `wide` as UTF-8, or nothing when it holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> narrow(std::wstring_view wide);
// `wide` as UTF-8, each unpaired surrogate replaced by U+FFFD.
[[nodiscard]] std::string narrow_lossy(std::wstring_view wide);

// GetLastError() as an error code of the system category: the one place
// where the library turns a Windows error into an error code.
[[nodiscard]] std::error_code last_error();

// The value of the variable `name` of this process's environment, or
// nothing when it is not set.
[[nodiscard]] std::optional<std::wstring> env_value(const std::wstring& name);

// Owns a kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { (void)close(); }

  explicit operator bool() const noexcept { return handle_ != nullptr; }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  // Closes the handle now; the error of CloseHandle, if any.
  std::error_code close() noexcept;

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace qel::platform::win32
