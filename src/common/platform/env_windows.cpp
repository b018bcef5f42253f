// The environment on Windows: UTF-16 text, converted to and from UTF-8.
#include "common/platform/env.hpp"
#include "common/platform/win32.hpp"

namespace qel::platform {

std::expected<std::string, EnvError> get_env(const std::string& name) {
  const auto value = win32::env_value(win32::widen(name));
  if (!value) return std::unexpected(EnvError::NotPresent);
  auto text = win32::narrow(*value);
  if (!text) return std::unexpected(EnvError::NotUnicode);
  return std::move(*text);
}

// Text that is not valid UTF-8 is stored with U+FFFD in place of each
// invalid sequence: the Windows environment holds UTF-16 only.
std::error_code set_env(const std::string& name, const std::string& value) {
  if (!::SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str())) return win32::last_error();
  return {};
}

std::error_code unset_env(const std::string& name) {
  // Removing a variable that is not set is success, as on POSIX.
  if (!::SetEnvironmentVariableW(win32::widen(name).c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return win32::last_error();
  }
  return {};
}

}  // namespace qel::platform
