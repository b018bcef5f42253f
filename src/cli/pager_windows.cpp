// Windows: no pager; the text is written to the console as it is.
#include "pager.hpp"

namespace qel::cli {

Paging::Paging(bool /*wanted*/) {}

Paging::~Paging() = default;

}  // namespace qel::cli
