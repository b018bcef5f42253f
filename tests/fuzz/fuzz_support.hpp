// What the fuzz targets share: the input as text or as parts, and the check
// that stops a run when a property does not hold. libFuzzer then keeps the
// input as a crash; the corpus replay of the ordinary test build fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The entry point libFuzzer calls with each input, defined by every target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qel::fuzz {

// The input bytes as a string.
[[nodiscard]] std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept;

// The input cut at every NUL byte, for targets that take several texts:
// "a\0b\0" gives "a", "b" and "".
[[nodiscard]] std::vector<std::string_view> split_parts(std::string_view input);

// Hands out the parts of an input (as split_parts cuts them) in order; once
// they run out, every further part is empty.
class PartReader {
 public:
  explicit PartReader(std::string_view input) : parts_(split_parts(input)) {}
  // Whether every part has been handed out.
  [[nodiscard]] bool done() const noexcept { return at_ >= parts_.size(); }
  std::string_view next() noexcept { return done() ? std::string_view() : parts_[at_++]; }

 private:
  std::vector<std::string_view> parts_;
  std::size_t at_ = 0;
};

// Stops the process with `what` on standard error unless `holds`.
void require(bool holds, std::string_view what);

}  // namespace qel::fuzz
