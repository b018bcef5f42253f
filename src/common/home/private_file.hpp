// Files of the home that may hold secrets: settings.json keeps the remote
// URL as the user gave it, credentials included, and its backup keeps an
// earlier settings.json. They are readable by their owner only, whatever the
// umask.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace qel {

// Replaces the file at `path` as `write_atomic` does, with the owner's mode
// bits of the file at `model` (the file itself, or the file a backup
// copies) and no bits for the group or others; 0600 when `model` is no
// regular file. So the file is never readable by more than `model` is.
[[nodiscard]] std::error_code write_atomic_private(const std::filesystem::path& path, std::string_view bytes,
                                                   const std::filesystem::path& model);

}  // namespace qel
