// The work context of a commit: on which machine, in which project, on which
// branch and at which commit of that project an agent commit was made. Every
// commit the library makes ends with it as a stamp of "Key: value" lines,
// which `read_stamp` reads back:
//
//   Machine: box-7
//   Project: shop
//   Branch: main
//   Head-SHA: 4f1c...
//   Head-Subject: fix the basket
//
// read_stamp is defined in src/common/git/stamp_text.cpp, beside the code
// that writes the stamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/export.hpp"

namespace qel {

struct WorkContext {
  std::string machine;
  std::string project;  // never empty in a stamp the library writes; "unknown" as the last resort
  std::optional<std::string> branch;
  std::optional<std::string> head_sha;
  std::optional<std::string> head_subject;  // at most 72 characters plus "…"

  friend bool operator==(const WorkContext&, const WorkContext&) = default;
};

// The stamp at the end of a commit message: its last paragraph, when every
// line of it is one of the five stamp lines, each at most once, with
// "Machine: " and "Project: " among them. Nothing when the message ends
// otherwise (a commit made without the library). A value that git's message
// clean-up left empty ("Head-Subject:") reads as the empty text.
[[nodiscard]] QEL_EXPORT std::optional<WorkContext> read_stamp(std::string_view message);

}  // namespace qel
