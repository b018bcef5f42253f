// Whole-file reads and writes that report the system's own error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::platform {

// The whole content of the file at `path`.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates the file at `path` or truncates it, and writes all of `bytes`.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qel::platform
