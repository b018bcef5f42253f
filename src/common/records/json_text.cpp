#include "common/records/json_text.hpp"

namespace qel {
namespace {

// Whether arrays and objects in `text` nest deeper than `limit`. Brackets
// inside strings do not count. Exact for valid JSON; for any other text the
// answer does not matter, since the parser rejects it anyway. One pass and
// no recursion, so it is safe on any text.
bool nested_deeper_than(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_bounded_json(std::string_view text,
                                                         const nlohmann::ordered_json::parser_callback_t& callback) {
  if (nested_deeper_than(text, kMaxJsonDepth)) return std::nullopt;
  auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qel
