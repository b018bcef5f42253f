#include "common/home/settings_document.hpp"

#include <utility>

#include "common/records/json_text.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool only_whitespace(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::optional<Json> settings_object(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return std::nullopt;
  auto document = parse_bounded_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

SettingsText settings_text_with_member(std::string_view old_text, std::string_view key, Json member) {
  auto old_object = settings_object(old_text);
  SettingsText saved;
  saved.drops_old_text = !old_object && !only_whitespace(old_text);
  Json document = old_object ? std::move(*old_object) : Json::object();
  document[std::string(key)] = std::move(member);
  saved.text = document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  return saved;
}

}  // namespace qel
