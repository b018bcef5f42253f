// The process environment, read and written as UTF-8 text. On Windows the
// wide-character environment is converted; on POSIX the bytes are checked.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace qel::platform {

enum class EnvError {
  NotPresent,  // the variable is not set
  NotUnicode,  // the variable is set, but its value is not valid Unicode
};

// "environment variable not found" / "environment variable was not valid unicode"
[[nodiscard]] const char* to_string(EnvError error) noexcept;

// The value of `name`, or why there is no usable value.
[[nodiscard]] std::expected<std::string, EnvError> get_env(const std::string& name);

// Sets or removes a variable of this process. Errors come from the system.
// The environment is one for the whole process: no other thread may read or
// change it meanwhile (a program sets it up before it starts threads, a test
// around the calls it makes).
[[nodiscard]] std::error_code set_env(const std::string& name, const std::string& value);
[[nodiscard]] std::error_code unset_env(const std::string& name);

}  // namespace qel::platform
