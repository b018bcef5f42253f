// The home's layout as paths only: where an entry of the home that
// `locate_home` names lies, without creating or examining anything. For the
// code that reads the home, which must leave a home that does not exist (a
// mistyped QEL_HOME) as it is. The paths of home.hpp are the same places,
// created when missing.
#pragma once

#include <filesystem>

namespace qel::layout {

[[nodiscard]] std::filesystem::path settings_file();  // home/settings.json
[[nodiscard]] std::filesystem::path tracked_root();   // home/psyches/tracked
[[nodiscard]] std::filesystem::path seed();           // tracked root/seed

}  // namespace qel::layout
