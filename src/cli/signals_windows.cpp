// Windows: nothing to set up (see signals.hpp).
#include "signals.hpp"

namespace qel::cli {

void end_git_on_signals() {}

}  // namespace qel::cli
