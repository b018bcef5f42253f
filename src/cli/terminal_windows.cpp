// Windows: the C runtime's _isatty.
#include "terminal.hpp"

#include <io.h>

namespace qel::cli {

bool stderr_is_terminal() noexcept { return _isatty(2) != 0; }

}  // namespace qel::cli
