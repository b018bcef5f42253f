// Whole-file reads and writes that report the system's own error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::platform {

// The whole content of the file at `path`.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates the file at `path` or truncates it, and writes all of `bytes`.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates a new file at `path`, writes all of `bytes` and flushes them to the
// storage device. Never opens an existing file and never follows a symbolic
// link: anything already at `path` is an error (file_exists). `permissions`,
// when given, become the file's mode bits regardless of the umask (POSIX;
// Windows has no mode bits and ignores them). On failure the file is removed.
[[nodiscard]] std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                             std::optional<std::filesystem::perms> permissions);

// Renames `from` over `to`, replacing a file there, and makes the rename
// itself durable: POSIX flushes the directory afterwards, Windows asks for
// write-through. A power cut then leaves the old or the new file. Windows
// cannot replace a file that is open anywhere (a reader, another writer's
// rename): the rename is tried again for up to two seconds before it fails
// with the system's error.
[[nodiscard]] std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qel::platform
