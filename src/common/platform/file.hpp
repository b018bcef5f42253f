// Whole-file reads and writes that report the system's own error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::platform {

// Whether the file system can report anything at `path` (without following a
// final symbolic link): a file, a directory, a dangling link...
[[nodiscard]] inline bool entry_exists(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

// The whole content of the file at `path`.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates the file at `path` or truncates it, and writes all of `bytes`.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates a new file at `path`, writes all of `bytes` and flushes them to the
// storage device. Never opens an existing file and never follows a symbolic
// link: anything already at `path` is an error (file_exists). `permissions`,
// when given, become the file's mode bits regardless of the umask (POSIX;
// Windows has no mode bits and ignores them); the file never has wider ones
// while it is written. On failure the file is removed.
[[nodiscard]] std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                             std::optional<std::filesystem::perms> permissions);

// Creates the directory `path`, which must not exist yet: anything there, a
// symbolic link included, is an error (file_exists), so nothing is ever
// made through a link someone placed at the name. POSIX: mode 0700 (owner
// only) whatever the umask; Windows has no mode bits.
[[nodiscard]] std::error_code create_new_directory(const std::filesystem::path& path);

// Creates the directory `path` with every missing parent, each one made as
// `create_new_directory` makes it (the owner's only, as the XDG base
// directory rules ask of a data directory). Directories that exist stay as
// they are, also when another process makes one at the same moment.
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& path);

// Takes the group's and others' permissions off the file at `path`, so that
// only its owner can read it (POSIX; nothing on Windows, which has no mode
// bits). The owner's own bits stay.
[[nodiscard]] std::error_code restrict_to_owner(const std::filesystem::path& path);

// Renames `from` over `to`, replacing a file there, and makes the rename
// itself durable: POSIX flushes the directory afterwards, Windows asks for
// write-through. A power cut then leaves the old or the new file. Windows
// cannot replace a file that is open anywhere (a reader, another writer's
// rename): the rename is tried again for up to two seconds before it fails
// with the system's error.
[[nodiscard]] std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qel::platform
