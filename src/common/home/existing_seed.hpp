// Whether the tracked repository exists yet, asked without making it.
#pragma once

#include <filesystem>
#include <optional>

namespace qel {

// The bare repository, or nothing when it does not exist yet (then no
// branch exists either, and no git need be started).
[[nodiscard]] std::optional<std::filesystem::path> existing_seed();

}  // namespace qel
