// Three-way merge of the lines of one text file, as the sync settles two
// sides that both changed it since a common version:
//
//   auto merged = qel::sync::merge_lines(base, remote, local, qel::sync::MergeSide::Second);
//
// - A change of one side only comes through as it is.
// - Where both sides inserted lines at one place (two writers appending to
//   one log), both come through: the first side's lines, then the second's.
//   Lines both kept around their insertions (a last line that only gained
//   its line feed) count as kept, not as changed.
// - Where both changed the same existing lines differently, the winning
//   side's lines stand and the result says so.
// Lines keep their own endings (LF, CRLF, none at the end), so a file with
// CRLF endings comes out with CRLF endings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::sync {

enum class MergeSide { First, Second };

struct LineMerge {
  std::string text;
  // Some lines of the losing side were replaced by the winner's.
  bool one_side_won = false;
};

// Whether git would take `content` for binary: a NUL byte in its first
// 8000 bytes.
[[nodiscard]] bool looks_binary(std::string_view content) noexcept;

// Merges the changes that `first` and `second` made to `base`. Nothing
// when one of the three looks binary: lines mean nothing there.
[[nodiscard]] std::optional<LineMerge> merge_lines(std::string_view base, std::string_view first,
                                                   std::string_view second, MergeSide wins);

}  // namespace qel::sync
