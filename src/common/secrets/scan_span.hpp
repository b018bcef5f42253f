// The scanner's core, for the scan in pieces (secret_scan.hpp): every shape
// is told from the bytes at most kBehind before where it starts and at most
// kReach after, so a text can be scanned a stretch at a time, holding only
// those margins around each stretch, with the findings of the whole text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "qel/secrets.hpp"

namespace qel {

// How far before its start a shape is looked at: a URL's scheme before
// "://", the byte before a token.
inline constexpr std::size_t kScanBehind = 64;
// How far after its start a shape is looked at: a private key's header and
// the start of its body, a URL's authority, a token and what follows it.
inline constexpr std::size_t kScanReach = 1024;

// A secret that starts at byte `at` of the scanned text.
struct SecretAt {
  std::size_t at = 0;
  SecretKind kind = SecretKind::PrivateKey;
};

// Appends to `found`, in order, the secrets that start at the bytes
// [from, to) of `text`, which holds kScanBehind bytes before `from` (or
// begins there) and kScanReach bytes after `to` (or ends there). Returns
// where the next stretch begins: `to`, or past a token that runs beyond it.
std::size_t scan_span(std::string_view text, std::size_t from, std::size_t to, std::vector<SecretAt>& found);

}  // namespace qel
