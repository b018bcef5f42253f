// The scan of a text that arrives in pieces, such as a file read a buffer at
// a time: the same findings as find_secrets over the whole text, while only
// a stretch of the text and its margins are held (scan_span.hpp), whatever
// the length of its lines. A file need not be read into memory whole to be
// scanned: on a virtual machine, the fresh pages a large buffer takes cost
// several times what the scan itself does. find_secrets is this scan given
// the whole text at once.
//
//   qel::SecretScan scan("daemon.log");
//   while (auto piece = next_piece()) scan.add(*piece);
//   std::vector<qel::SecretFinding> found = scan.finish();
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/secrets/scan_span.hpp"
#include "qel/secrets.hpp"

namespace qel {

class SecretScan {
 public:
  // How much text a scan holds beyond its margins before it scans: little
  // enough to come from memory the process already has.
  static constexpr std::size_t kHeld = std::size_t{32} * 1024;

  // How many bytes of its start tell whether a text is UTF-16.
  static constexpr std::size_t kSniffed = 512;

  // `held` is a parameter only so that a fuzz target can make the scan stop
  // often in short texts; it must be 1 or more.
  explicit SecretScan(std::string_view file, std::size_t held = kHeld) : file_(file), window_(held) {}

  // The next piece of the text.
  void add(std::string_view piece);
  // Whether a secret has been found in what was added so far, some bytes
  // before the last excepted.
  [[nodiscard]] bool found_any() const noexcept { return !found_.empty(); }
  // The findings of the whole text, as find_secrets gives them.
  [[nodiscard]] std::vector<SecretFinding> finish();

 private:
  enum class Encoding { Undecided, Bytes, Utf16Le, Utf16Be };

  // Decides the encoding from the start of the text and passes it on.
  void decide();
  // Appends `bytes` in the text's encoding to what is held, as text.
  void decode(std::string_view bytes);
  // Scans what is held up to `to` and lets go of what lies a margin before
  // where the next stretch begins.
  void scan_through(std::size_t to);
  // Counts the line feeds of `held_` up to `at`, which lies past `counted_`.
  void count_lines_to(std::size_t at);
  // Adds a finding at `at` in `held_`, with its line.
  void record(const SecretAt& secret);

  std::string file_;
  std::size_t window_;
  Encoding encoding_ = Encoding::Undecided;
  std::string start_;            // the start of the text, until its encoding is decided
  std::string odd_;              // the first byte of a UTF-16 unit whose second has not come yet
  std::string held_;             // the text from a margin before `next_`
  std::size_t next_ = 0;         // where in `held_` the next stretch begins
  std::size_t counted_ = 0;      // how far into `held_` line feeds have been counted
  std::size_t line_ = 1;         // the line at `counted_`
  std::vector<SecretAt> spans_;  // the secrets of the stretch being scanned
  std::vector<SecretFinding> found_;
};

}  // namespace qel
