// The environment on POSIX: byte strings, checked for UTF-8 when read.
#include <cerrno>
#include <cstdlib>

#include "common/platform/env.hpp"
#include "common/platform/text.hpp"

namespace qel::platform {

std::expected<std::string, EnvError> get_env(const std::string& name) {
  // The environment is the process's: env.hpp asks callers not to change it
  // while other threads use it.
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::unexpected(EnvError::NotPresent);
  std::string text(value);
  if (!is_valid_utf8(text)) return std::unexpected(EnvError::NotUnicode);
  return text;
}

std::error_code set_env(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)  // NOLINT(concurrency-mt-unsafe): see get_env
    return {errno, std::generic_category()};
  return {};
}

std::error_code unset_env(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0)  // NOLINT(concurrency-mt-unsafe): see get_env
    return {errno, std::generic_category()};
  return {};
}

}  // namespace qel::platform
