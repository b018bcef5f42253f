// Windows: nothing to set up (see signals.hpp).
#include "signals.hpp"

namespace qel::cli {

void end_git_on_signals() {}

void before_ending_by_signal(void (* /*last_wish*/)()) {}

}  // namespace qel::cli
