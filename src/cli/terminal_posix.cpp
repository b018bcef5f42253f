// POSIX: isatty.
#include "terminal.hpp"

#include <unistd.h>

namespace qel::cli {

bool stderr_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

}  // namespace qel::cli
