// Windows: no pager; the text is written to the console as it is.
#include <iostream>

#include "pager.hpp"

namespace qel::cli {

void show_paged(std::string_view text, bool /*wanted*/) { std::cout << text; }

}  // namespace qel::cli
