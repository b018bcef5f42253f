#include "common/home/settings_file.hpp"

#include "common/home/private_file.hpp"
#include "common/platform/diagnostics.hpp"
#include "common/platform/file.hpp"

namespace qel {

std::expected<std::string, std::error_code> settings_text_for_save(const std::filesystem::path& path) {
  auto old = platform::read_file(path);
  if (!old && old.error() == std::errc::no_such_file_or_directory) return std::string();
  return old;
}

std::error_code write_settings_text(const std::filesystem::path& path, const std::string& old_text,
                                    const SettingsText& saved) {
  // A file that held something other than an object (a typo, a byte-order
  // mark, an array, nesting too deep to read) is about to be replaced, so its
  // bytes are kept beside it first; when they cannot be kept, the save stops
  // with that error rather than lose them.
  if (saved.drops_old_text) {
    if (auto error = write_atomic_private(path.parent_path() / kSettingsBackupName, old_text, path)) return error;
    diagnostics::warn("WARNING: settings.json was not a JSON object; kept its old content in settings.json.bak");
  }
  // Replaced by a rename: a torn write would make the next load fall back
  // to defaults and the next save drop every other member of the file.
  return write_atomic_private(path, saved.text, path);
}

}  // namespace qel
