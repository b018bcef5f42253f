// The Windows command line of a child process: CreateProcessW takes one
// string, and the child splits it back into arguments by the rules of
// CommandLineToArgvW (which the C runtime follows too). Plain text work,
// built on every platform so that it is tested and fuzzed everywhere.
#pragma once

#include <string>
#include <string_view>

namespace qel::platform {

// Appends `arg` to `line`, after a space unless `line` is empty, so that
// CommandLineToArgvW reads it back exactly: quoted when empty or holding
// white space or a quote; inside the quotes, backslashes are doubled where
// they precede a quote or the closing quote, and a quote is escaped with a
// backslash. Also right for the program name, which the child reads by a
// simpler rule (a quoted name ends at the next quote, backslashes are
// literal), as long as it holds no quote and does not end in a backslash.
void append_argument(std::wstring& line, std::wstring_view arg);
// The same for UTF-8 text: every character the rules look at is ASCII.
void append_argument(std::string& line, std::string_view arg);

}  // namespace qel::platform
