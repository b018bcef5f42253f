#include "common/secrets/secret_scan.hpp"

#include <algorithm>

namespace qel {
namespace {

// The zero bytes of a UTF-16 text of Latin letters, digits and punctuation
// stand at every other place: at the odd places in little endian, the even
// ones in big endian. Three quarters or more of one side, a quarter or less
// of the other, tell it from a binary file.
enum class Sides { Neither, OddZero, EvenZero };

Sides zero_sides(std::string_view start) noexcept {
  const std::size_t pairs = start.size() / 2;
  if (pairs < 2) return Sides::Neither;
  std::size_t odd = 0;
  std::size_t even = 0;
  for (std::size_t i = 0; i + 1 < start.size(); i += 2) {
    if (start[i] == '\0') ++even;
    if (start[i + 1] == '\0') ++odd;
  }
  if (4 * odd >= 3 * pairs && 4 * even <= pairs) return Sides::OddZero;
  if (4 * even >= 3 * pairs && 4 * odd <= pairs) return Sides::EvenZero;
  return Sides::Neither;
}

// A UTF-16 unit as the scan reads it: the character when it is ASCII,
// otherwise a byte that no shape holds.
char scanned_unit(unsigned char low, unsigned char high) noexcept {
  return high == 0 && low < 0x80 ? static_cast<char>(low) : static_cast<char>(0x80);
}

}  // namespace

std::vector<SecretFinding> find_secrets(std::string_view text, std::string_view file) {
  SecretScan scan(file);
  scan.add(text);
  return scan.finish();
}

void SecretScan::add(std::string_view piece) {
  if (encoding_ == Encoding::Undecided) {
    const std::size_t taken = std::min(piece.size(), kSniffed - start_.size());
    start_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    if (start_.size() < kSniffed) return;
    decide();
  }
  // A stretch at a time, so that a large piece is not held whole.
  while (!piece.empty()) {
    const std::string_view stretch = piece.substr(0, window_);
    piece.remove_prefix(stretch.size());
    decode(stretch);
    if (held_.size() >= next_ + window_ + kScanReach) scan_through(held_.size() - kScanReach);
  }
}

std::vector<SecretFinding> SecretScan::finish() {
  if (encoding_ == Encoding::Undecided) decide();
  scan_through(held_.size());
  return std::move(found_);
}

void SecretScan::decide() {
  std::string_view start = start_;
  if (start.starts_with("\xFF\xFE")) {
    encoding_ = Encoding::Utf16Le;
    start.remove_prefix(2);
  } else if (start.starts_with("\xFE\xFF")) {
    encoding_ = Encoding::Utf16Be;
    start.remove_prefix(2);
  } else {
    const Sides sides = zero_sides(start);
    encoding_ = sides == Sides::OddZero    ? Encoding::Utf16Le
                : sides == Sides::EvenZero ? Encoding::Utf16Be
                                           : Encoding::Bytes;
  }
  const std::string taken = std::move(start_);
  decode(std::string_view(taken).substr(taken.size() - start.size()));
}

void SecretScan::decode(std::string_view bytes) {
  if (encoding_ == Encoding::Bytes) {
    held_.append(bytes);
    return;
  }
  const bool little = encoding_ == Encoding::Utf16Le;
  if (!odd_.empty() && !bytes.empty()) {
    odd_ += bytes.front();
    bytes.remove_prefix(1);
    const auto first = static_cast<unsigned char>(odd_[0]);
    const auto second = static_cast<unsigned char>(odd_[1]);
    held_ += little ? scanned_unit(first, second) : scanned_unit(second, first);
    odd_.clear();
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    held_ += little ? scanned_unit(first, second) : scanned_unit(second, first);
  }
  if (bytes.size() % 2 != 0) odd_ = bytes.back();
}

void SecretScan::scan_through(std::size_t to) {
  spans_.clear();
  next_ = scan_span(held_, next_, to, spans_);
  for (const SecretAt& secret : spans_) record(secret);
  // The margin before the next stretch stays: its shapes look back at it.
  const std::size_t done = next_ > kScanBehind ? next_ - kScanBehind : 0;
  if (done == 0) return;
  count_lines_to(std::max(done, counted_));
  held_.erase(0, done);
  counted_ -= done;
  next_ -= done;
}

void SecretScan::count_lines_to(std::size_t at) {
  line_ += static_cast<std::size_t>(std::count(held_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                               held_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  counted_ = at;
}

void SecretScan::record(const SecretAt& secret) {
  count_lines_to(secret.at);
  // One finding per line and kind; the findings of earlier lines need no look.
  for (auto earlier = found_.rbegin(); earlier != found_.rend() && earlier->line == line_; ++earlier) {
    if (earlier->kind == secret.kind) return;
  }
  found_.push_back({file_, line_, secret.kind});
}

}  // namespace qel
