// Plain reference versions of the library's UTF-8 work, for the fuzz targets
// to compare against: written from the definitions (the Unicode standard's
// encoding forms, the White_Space property) in the most direct way, with no
// concern for speed, and sharing no code with the library.
#pragma once

#include <string>
#include <string_view>

namespace qel::fuzz {

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string reference_decode_lossy(std::string_view bytes);

// The scalar values of well-formed UTF-8 `text`.
[[nodiscard]] std::u32string reference_scalars(std::string_view text);
// `scalars` encoded as UTF-8.
[[nodiscard]] std::string reference_encode(std::u32string_view scalars);

// Well-formed UTF-8 `text` without White_Space characters at both ends, or
// at its end only.
[[nodiscard]] std::string reference_trim(std::string_view text);
[[nodiscard]] std::string reference_trim_end(std::string_view text);

}  // namespace qel::fuzz
