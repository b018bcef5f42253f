// Commit messages as git stores them.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// `message` as git stores a message given with -m or -F when no editor runs
// (its "whitespace" clean-up): white space at the end of every line removed,
// empty lines at the start and at the end removed, each run of empty lines
// made one, and a line feed after the last line; empty when nothing is left.
[[nodiscard]] std::string cleaned_message(std::string_view message);

}  // namespace qel
