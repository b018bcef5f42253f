#include "common/secrets/secret_scan.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace qel {
namespace {

// Adds `finding` to `found`, which is in order of lines, unless a finding
// of its kind on its line is there already.
void add_once(std::vector<SecretFinding>& found, SecretFinding finding) {
  for (auto earlier = found.rbegin(); earlier != found.rend() && earlier->line == finding.line; ++earlier) {
    if (earlier->kind == finding.kind) return;
  }
  found.push_back(std::move(finding));
}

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
  if (!decided_) {
    const std::size_t taken = std::min(piece.size(), kSniffed - start_.size());
    start_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    if (start_.size() < kSniffed) return;
    decide();
  }
  // A stretch at a time, so that a large piece is not held whole.
  while (!piece.empty()) {
    const std::string_view stretch = piece.substr(0, bytes_.window);
    piece.remove_prefix(stretch.size());
    read(stretch);
  }
}

std::vector<SecretFinding> SecretScan::finish() {
  if (!decided_) decide();
  bytes_.scan_through(bytes_.held.size());
  if (!utf16_) return std::move(bytes_.found);
  utf16_->scan_through(utf16_->held.size());
  // Both readings, in order of lines (within a line, in the order they were
  // found), once per line and kind.
  std::vector<SecretFinding> found = std::move(bytes_.found);
  found.insert(found.end(), utf16_->found.begin(), utf16_->found.end());
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, {}, [&found](std::size_t at) { return std::pair(found[at].line, at); });
  std::vector<SecretFinding> once;
  for (const std::size_t at : order) add_once(once, std::move(found[at]));
  return once;
}

void SecretScan::decide() {
  decided_ = true;
  std::string_view start = start_;
  const Sides sides = zero_sides(start);
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    little_endian_ = start.starts_with("\xFF\xFE");
    utf16_.emplace(bytes_.file, bytes_.window);
  } else if (sides != Sides::Neither) {
    little_endian_ = sides == Sides::OddZero;
    utf16_.emplace(bytes_.file, bytes_.window);
  }
  const std::string taken = std::move(start_);
  read(taken);
}

void SecretScan::read(std::string_view bytes) {
  bytes_.add(bytes);
  if (!utf16_) return;
  units_.clear();
  units_.reserve(bytes.size() / 2 + 1);
  decode(bytes);
  utf16_->add(units_);
}

void SecretScan::decode(std::string_view bytes) {
  const auto unit = [&](char first, char second) {
    const auto a = static_cast<unsigned char>(first);
    const auto b = static_cast<unsigned char>(second);
    units_ += little_endian_ ? scanned_unit(a, b) : scanned_unit(b, a);
  };
  if (!odd_.empty() && !bytes.empty()) {
    unit(odd_[0], bytes.front());
    bytes.remove_prefix(1);
    odd_.clear();
  }
  const std::size_t pairs = bytes.size() / 2;
  const std::size_t at = units_.size();
  units_.resize(at + pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units_[at + i] = little_endian_ ? scanned_unit(a, b) : scanned_unit(b, a);
  }
  if (bytes.size() % 2 != 0) odd_ = bytes.back();
}

void SecretScan::Reading::add(std::string_view text) {
  held.append(text);
  if (held.size() >= next + window + kScanReach) scan_through(held.size() - kScanReach);
}

void SecretScan::Reading::scan_through(std::size_t to) {
  spans.clear();
  next = scan_span(held, next, to, spans);
  for (const SecretAt& secret : spans) {
    count_lines_to(secret.at);
    add_once(found, {file, line, secret.kind});
  }
  // The margin before the next stretch stays: its shapes look back at it.
  const std::size_t done = next > kScanBehind ? next - kScanBehind : 0;
  if (done == 0) return;
  count_lines_to(std::max(done, counted));
  held.erase(0, done);
  counted -= done;
  next -= done;
}

void SecretScan::Reading::count_lines_to(std::size_t at) {
  line += static_cast<std::size_t>(std::count(held.begin() + static_cast<std::ptrdiff_t>(counted),
                                              held.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  counted = at;
}

}  // namespace qel
