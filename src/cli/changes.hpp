// A list of changed files as the history commands print it: a word and a
// path a line, or JSON.
#pragma once

#include <string_view>
#include <vector>

#include "output.hpp"
#include "qel/history.hpp"

namespace qel::cli {

// "added", "changed", "deleted".
[[nodiscard]] std::string_view change_word(FileChange::Kind kind);

// "  changed  notes.md" a line, each path as `printable` makes it.
[[nodiscard]] std::string changes_text(const std::vector<FileChange>& changes);

// [{"path": "notes.md", "change": "changed"}, ...]
[[nodiscard]] Json changes_json(const std::vector<FileChange>& changes);

}  // namespace qel::cli
