// Paths as text on POSIX, where a path is a byte string that is UTF-8 by
// convention only.
#include "common/platform/text.hpp"

namespace qel::platform {

std::string path_to_text(const std::filesystem::path& path) { return decode_lossy(path.native()); }

std::optional<std::string> path_to_unicode(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace qel::platform
