// Paths as text on Windows, where a path is UTF-16 that may hold unpaired
// surrogates.
#include "common/platform/text.hpp"
#include "common/platform/win32.hpp"

namespace qel::platform {

std::string path_to_text(const std::filesystem::path& path) { return win32::narrow_lossy(path.native()); }

std::optional<std::string> path_to_unicode(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

}  // namespace qel::platform
