// Which operating system the library was built for, as a constant, so that
// code outside the platform layer can choose between rules with `if constexpr`
// instead of preprocessor conditionals.
#pragma once

namespace qel::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
// The null device, as a path.
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr bool kWindows = false;
inline constexpr const char* kNullDevice = "/dev/null";
#endif

}  // namespace qel::platform
