// The scan of a text that arrives in pieces, such as a file read a buffer at
// a time: the same findings as find_secrets over the whole text, while only
// the last pieces and the line they end in are held. A file need not be read
// into memory whole to be scanned: on a virtual machine, the fresh pages a
// large buffer takes cost several times what the scan itself does.
//
//   qel::SecretScan scan("daemon.log");
//   while (auto piece = next_piece()) scan.add(*piece);
//   std::vector<qel::SecretFinding> found = scan.finish();
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel/secrets.hpp"

namespace qel {

class SecretScan {
 public:
  // How much text a scan holds before it reports on the lines at its start:
  // little enough to come from memory the process already has.
  static constexpr std::size_t kHeld = std::size_t{32} * 1024;

  // How far past the end of a line a finding of that line may look: a
  // private key's header is followed by its body within 512 bytes; every
  // other kind ends on its own line.
  static constexpr std::size_t kLookahead = 1024;

  // `held` is a parameter only so that a fuzz target can make the scan stop
  // often in short texts; it must exceed kLookahead.
  explicit SecretScan(std::string_view file, std::size_t held = kHeld) : file_(file), window_(held), scan_at_(held) {}

  // The next piece of the text.
  void add(std::string_view piece);
  // Whether a secret has been found in what was added so far, some lines
  // before the last excepted.
  [[nodiscard]] bool found_any() const noexcept { return !found_.empty(); }
  // The findings of the whole text, as find_secrets gives them.
  [[nodiscard]] std::vector<SecretFinding> finish();

 private:
  // Scans what is held and keeps the findings of the lines that end before
  // `done` (just past a line feed), which are then let go.
  void scan_through(std::size_t done);

  std::string file_;
  std::string held_;              // the text from the first line not yet reported on
  std::size_t lines_before_ = 0;  // the lines of the text before `held_`
  std::size_t window_;            // how much text is held before the lines at its start are reported on
  std::size_t scan_at_;           // how much `held_` holds before a scan is tried
  std::vector<SecretFinding> found_;
};

}  // namespace qel
