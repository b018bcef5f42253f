// JSON text from files the library reads but does not own (settings.json,
// which other features share; the older owlery info.json), parsed into
// members kept in file order, with the nesting depth bounded.
//
//   auto document = qel::parse_bounded_json(text);
//   if (document && document->is_object()) { ... }
//
// The JSON library recurses once per level of nesting when it copies or
// writes a value, and its parser copies values too: a few thousand levels
// exhaust a 1 MiB stack (what Windows gives a program; less in a sanitizer
// build). A text nested deeper than kMaxJsonDepth is therefore treated like
// one that is not JSON at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel {

// The deepest nesting of arrays and objects accepted; the outermost value
// counts as one level. Real files stay far below it; a 1 MiB stack survives
// several hundred levels even in an AddressSanitizer debug build.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The value that `text` holds, or nothing when it is not JSON or is nested
// deeper than kMaxJsonDepth. `callback`, when given, sees every parse event
// as nlohmann's parser reports it.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_bounded_json(
    std::string_view text, const nlohmann::ordered_json::parser_callback_t& callback = nullptr);

}  // namespace qel
