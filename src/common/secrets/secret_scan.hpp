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
#include <optional>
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
  explicit SecretScan(std::string_view file, std::size_t held = kHeld) : bytes_(file, held) {}

  // The next piece of the text.
  void add(std::string_view piece);
  // Whether a secret has been found in what was added so far, some bytes
  // before the last excepted.
  [[nodiscard]] bool found_any() const noexcept { return !bytes_.found.empty() || (utf16_ && !utf16_->found.empty()); }
  // The findings of the whole text, as find_secrets gives them.
  [[nodiscard]] std::vector<SecretFinding> finish();

 private:
  // One reading of the text, scanned a stretch at a time.
  struct Reading {
    Reading(std::string_view name, std::size_t stretch) : file(name), window(stretch) {}
    // Appends `text` and scans what is held far enough from its end.
    void add(std::string_view text);
    // Scans what is held up to `to` and lets go of what lies a margin
    // before where the next stretch begins.
    void scan_through(std::size_t to);
    // Counts the line feeds of `held` up to `at`, which lies past `counted`.
    void count_lines_to(std::size_t at);

    std::string file;
    std::size_t window;
    std::string held;             // the text from a margin before `next`
    std::size_t next = 0;         // where in `held` the next stretch begins
    std::size_t counted = 0;      // how far into `held` line feeds have been counted
    std::size_t line = 1;         // the line at `counted`
    std::vector<SecretAt> spans;  // the secrets of the stretch being scanned
    std::vector<SecretFinding> found;
  };

  // Decides from the start of the text whether it is also read as UTF-16.
  void decide();
  // Passes `bytes` on to each reading.
  void read(std::string_view bytes);
  // Appends `bytes` as the UTF-16 text they hold, a unit at a time.
  void decode(std::string_view bytes);

  bool decided_ = false;
  bool little_endian_ = true;
  std::string start_;  // the start of the text, until its encoding is decided
  std::string odd_;    // the first byte of a UTF-16 unit whose second has not come yet
  std::string units_;  // the UTF-16 units of the piece being read, as the scan reads them
  // The text as bytes, always: a byte order mark in front of a UTF-8 text
  // must not hide what it holds.
  Reading bytes_;
  // The text as UTF-16, when its start says it is.
  std::optional<Reading> utf16_;
};

}  // namespace qel
