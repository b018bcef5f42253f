// The background sync's setting, the member "background_sync" of
// settings.json: {"enabled": true}. Saved like the sync settings: every
// other member is kept.
#include <filesystem>

#include "common/home/layout.hpp"
#include "common/home/settings_document.hpp"
#include "common/home/settings_file.hpp"
#include "common/platform/file.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

constexpr std::string_view kMember = "background_sync";

}  // namespace

bool load_background_sync() {
  const auto text = platform::read_file(layout::settings_file());
  if (!text) return false;
  const auto document = settings_object(*text);
  if (!document) return false;
  const auto member = document->find(kMember);
  if (member == document->end() || !member->is_object()) return false;
  const auto enabled = member->find("enabled");
  return enabled != member->end() && enabled->is_boolean() && enabled->get<bool>();
}

std::error_code save_background_sync(bool enabled) {
  const std::filesystem::path path = settings_path();
  const auto old_text = settings_text_for_save(path);
  if (!old_text) return old_text.error();
  return write_settings_text(
      path, *old_text, settings_text_with_member(*old_text, kMember, nlohmann::ordered_json{{"enabled", enabled}}));
}

}  // namespace qel
