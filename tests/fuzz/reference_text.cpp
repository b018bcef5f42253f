#include "reference_text.hpp"

#include <algorithm>
#include <cstdint>

namespace qel::fuzz {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The scalar values that an encoding of each length may carry (index 1 to 4).
constexpr Range kLengthRanges[] = {{0, 0}, {0x0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
constexpr Range kSurrogates{0xD800, 0xDFFF};

// PropList.txt, White_Space.
constexpr Range kWhiteSpace[] = {{0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},
                                 {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                 {0x205F, 0x205F}, {0x3000, 0x3000}};

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The bits of the value that the lead byte of a `length`-byte encoding holds.
std::uint32_t lead_bits(std::size_t length) { return length == 1 ? 0x7Fu : 0x7Fu >> length; }

// The length a lead byte announces: 0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx;
// 0 for a continuation byte or 11111xxx.
std::size_t announced_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Whether the first `known` bytes of `s` begin the `length`-byte encoding of
// some scalar value: every value those bytes leave possible, the unknown bits
// set anyhow, is worked out as a range and compared with what the length may
// carry, surrogates excluded.
bool begins_scalar(std::string_view s, std::size_t known, std::size_t length) {
  for (std::size_t i = 1; i < known; ++i) {
    if ((byte_at(s, i) & 0xC0) != 0x80) return false;
  }
  std::uint32_t low = (byte_at(s, 0) & lead_bits(length)) << (6 * (length - 1));
  for (std::size_t i = 1; i < known; ++i) low |= std::uint32_t{byte_at(s, i) & 0x3Fu} << (6 * (length - 1 - i));
  const std::uint32_t high = low | ((std::uint32_t{1} << (6 * (length - known))) - 1);
  const std::uint32_t first = std::max<std::uint32_t>(low, kLengthRanges[length].first);
  const std::uint32_t last = std::min<std::uint32_t>(high, kLengthRanges[length].last);
  if (first > last) return false;
  return !(first >= kSurrogates.first && last <= kSurrogates.last);
}

bool is_white_space(char32_t c) {
  return std::any_of(std::begin(kWhiteSpace), std::end(kWhiteSpace),
                     [c](const Range& range) { return c >= range.first && c <= range.last; });
}

}  // namespace

std::string reference_decode_lossy(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::string_view rest = bytes.substr(at);
    const std::size_t length = announced_length(byte_at(rest, 0));
    if (length != 0 && length <= rest.size() && begins_scalar(rest, length, length)) {
      text += rest.substr(0, length);
      at += length;
      continue;
    }
    // The maximal subpart: the longest start of a possible encoding, at
    // least one byte.
    std::size_t subpart = 1;
    while (length != 0 && subpart + 1 <= std::min(length, rest.size()) && begins_scalar(rest, subpart + 1, length)) {
      ++subpart;
    }
    text += "\xEF\xBF\xBD";
    at += subpart;
  }
  return text;
}

std::u32string reference_scalars(std::string_view text) {
  std::u32string scalars;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = announced_length(byte_at(text, at));
    char32_t value = byte_at(text, at) & lead_bits(length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte_at(text, at + i) & 0x3Fu);
    scalars += value;
    at += length;
  }
  return scalars;
}

std::string reference_encode(std::u32string_view scalars) {
  std::string text;
  for (const char32_t c : scalars) {
    std::size_t length = 1;
    while (c > kLengthRanges[length].last) ++length;
    const std::uint8_t marks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t shift = 6 * (length - 1 - i);
      const auto bits = static_cast<std::uint8_t>((c >> shift) & (i == 0 ? lead_bits(length) : 0x3Fu));
      text += static_cast<char>(bits | (i == 0 ? marks[length] : 0x80));
    }
  }
  return text;
}

std::string reference_trim_end(std::string_view text) {
  std::u32string scalars = reference_scalars(text);
  while (!scalars.empty() && is_white_space(scalars.back())) scalars.pop_back();
  return reference_encode(scalars);
}

std::string reference_trim(std::string_view text) {
  const std::u32string scalars = reference_scalars(reference_trim_end(text));
  const auto first = std::find_if_not(scalars.begin(), scalars.end(), is_white_space);
  return reference_encode(std::u32string_view(scalars).substr(static_cast<std::size_t>(first - scalars.begin())));
}

}  // namespace qel::fuzz
