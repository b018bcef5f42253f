// Deeply nested JSON for the tests of the readers' depth bound, and a thread
// with as small a stack as a Windows program gets, to run them on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qel::test {

// The stack Windows gives a program's main thread by default.
inline constexpr std::size_t kWindowsStack = std::size_t{1} << 20;

// A nesting depth that overflows a 1 MiB stack when a value that deep is
// parsed, copied or written recursively.
inline constexpr std::size_t kVeryDeep = 100'000;

// Runs `body` on a new thread with a stack of `bytes` and waits for it.
// (std::thread cannot choose its stack size.)
void run_with_stack(std::size_t bytes, const std::function<void()>& body);

// A JSON value of `levels` nested arrays and objects, alternately:
// `[{"k":[{"k":...}]}]`, with 0 in the innermost one.
[[nodiscard]] std::string nested_json(std::size_t levels);

// A JSON object `depth` levels deep: its member "other" nests `depth` - 1
// levels, and `member` ("key": value) follows it. Adding that member makes
// nlohmann's parser copy "other", which recurses through every level.
[[nodiscard]] std::string object_nested(std::size_t depth, std::string_view member);

}  // namespace qel::test
