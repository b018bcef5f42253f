// Lossy UTF-8 decoding and Unicode trimming, against the plain references:
// the decoded text, validity, trimming at both ends and at the end, and the
// counting of scalar values.
#include "common/platform/text.hpp"
#include "fuzz_support.hpp"
#include "reference_text.hpp"

namespace qel::fuzz {
namespace {

// `bytes` is the raw input and `text` what decode_lossy made of it.
void check_decoding(std::string_view bytes, const std::string& text) {
  require(text == reference_decode_lossy(bytes), "decode_lossy agrees with the reference");
  require(platform::is_valid_utf8(text), "decoded text is valid UTF-8");
  // The equality binds both ways: valid input must come back byte for byte, and invalid input must
  // come back changed. For "a\xFF" the decoder puts U+FFFD in place of the bad byte, so both sides
  // are false.
  require(platform::is_valid_utf8(bytes) == (text == bytes), "valid input is exactly the input left unchanged");
}

void check_trimming(const std::string& text) {
  const std::string_view trimmed = platform::trim(text);
  require(trimmed == reference_trim(text), "trim agrees with the reference");
  require(platform::trim_end(text) == reference_trim_end(text), "trim_end agrees with the reference");
  require(platform::trim(trimmed) == trimmed, "trimming twice changes nothing");
}

void check_scalars(const std::string& text) {
  const std::u32string scalars = reference_scalars(text);
  require(platform::count_scalars(text) == scalars.size(), "count_scalars counts every scalar value");
  // An empty text has no first scalar value, and front() needs one.
  if (!scalars.empty()) {
    const auto [first, length] = platform::first_scalar(text);
    // The length counts UTF-8 bytes, not scalar values: for U+00E9 it is 2.
    require(first == scalars.front() && length == reference_encode(scalars.substr(0, 1)).size(),
            "first_scalar is the first scalar value and its length");
  }
  // The last count goes past the end, where substr clamps and the whole text is expected. Three
  // scalar values give the counts 0, 1, 1 and 4.
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, scalars.size() / 2, scalars.size() + 1}) {
    require(platform::first_scalars(text, count) == reference_encode(std::u32string_view(scalars).substr(0, count)),
            "first_scalars takes whole scalar values");
  }
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string_view bytes = as_text(data, size);
  // Trimming and counting are checked on the decoded text, after check_decoding has required it to
  // be valid UTF-8.
  const std::string text = qel::platform::decode_lossy(bytes);
  check_decoding(bytes, text);
  check_trimming(text);
  check_scalars(text);
  return 0;
}
