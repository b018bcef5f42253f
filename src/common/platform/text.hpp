// Text made from bytes the library does not control: child output, file
// names, environment values. Text in this library is UTF-8 in std::string.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel::platform {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD following
// the maximal-subpart rule (one replacement per maximal ill-formed subpart).
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

// `text` without the Unicode white space (the White_Space property) at both
// ends; inner white space stays. `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;
// Without trailing white space only.
[[nodiscard]] std::string_view trim_end(std::string_view text) noexcept;

// The first scalar value of valid, non-empty UTF-8 `text`, and its length in
// bytes.
[[nodiscard]] std::pair<char32_t, std::size_t> first_scalar(std::string_view text) noexcept;

// The number of Unicode scalar values in valid UTF-8 `text`.
[[nodiscard]] std::size_t count_scalars(std::string_view text) noexcept;
// The first `count` scalar values of valid UTF-8 `text`.
[[nodiscard]] std::string_view first_scalars(std::string_view text, std::size_t count) noexcept;

// Splits the first line off `text`: returns what comes before the first
// separator (a line feed unless given) and leaves what follows it in `text`.
[[nodiscard]] std::string_view take_line(std::string_view& text, char separator = '\n') noexcept;

// A path as text for messages and command lines: every part that is not
// valid Unicode becomes U+FFFD.
[[nodiscard]] std::string path_to_text(const std::filesystem::path& path);
// A path as text, or nothing when any part of it is not valid Unicode.
[[nodiscard]] std::optional<std::string> path_to_unicode(const std::filesystem::path& path);
// UTF-8 text as a path.
[[nodiscard]] std::filesystem::path path_from_text(std::string_view text);

}  // namespace qel::platform
