// A long report read on a terminal goes through the user's pager, as git's
// does: QEL_PAGER, else PAGER, else "less -FRX" (less quits by itself when
// the text fits on one screen, passes colour through and leaves the screen
// as it was). A set but empty value, or "cat", means no pager. Never when
// standard output is not a terminal. POSIX only: on Windows the text is
// written as it is.
//
//   show_paged(report, !no_pager);  // returns once the user has quit the pager
#pragma once

#include <string_view>

namespace qel::cli {

// Writes `text` to standard output, through the pager when `wanted`,
// standard output is a terminal and a pager is chosen, and waits until the
// user has quit it. A pager quit before all was written is no error: the
// rest is dropped. A pager that cannot be started, or that fails (ends with
// a status other than 0, as `false` does at once), does not cost the user
// the text: it is written to the terminal without the pager, after one line
// on standard error that says why.
void show_paged(std::string_view text, bool wanted);

}  // namespace qel::cli
