// Reading and replacing settings.json for the stores of its members: each
// reads the file's text, replaces its own member in it (settings_document.hpp)
// and writes the whole text back, so that what the other stores keep there
// survives.
//
//   auto old_text = qel::settings_text_for_save(path);
//   if (!old_text) return old_text.error();
//   return qel::write_settings_text(path, *old_text, qel::settings_text_with_member(*old_text, key, member));
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/home/settings_document.hpp"

namespace qel {

// The settings file's text, empty when there is no file. A file that exists
// but cannot be read is an error: it is never replaced, since its content is
// unknown and other features' members may be in it.
[[nodiscard]] std::expected<std::string, std::error_code> settings_text_for_save(const std::filesystem::path& path);

// Replaces the file at `path`, which held `old_text`, with `saved`: by a
// rename, readable by its owner only (write_atomic_private). When `saved`
// drops the old text (it held something other than a JSON object), those
// bytes are kept in settings.json.bak beside it first, and when they cannot
// be kept, nothing is written and that error is the result.
[[nodiscard]] std::error_code write_settings_text(const std::filesystem::path& path, const std::string& old_text,
                                                  const SettingsText& saved);

}  // namespace qel
