// git's traces that would go to standard error. git writes a trace of a
// run (its command lines, the HTTP exchange) where a GIT_TRACE* variable
// sends it: the values "1", "2" and "true" mean standard error, which the
// library keeps as git's error text, shows in messages and stores as the
// sync's failure reason. A trace holds the remote URL as the user gave it,
// credentials included, so these variables are kept from every git the
// library starts. A trace sent to a file (an absolute path) or to another
// descriptor is the user's own debugging and is left alone.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qel {

// The names of git's trace variables set in this process's environment to
// a value that sends the trace to standard error, and GIT_CURL_VERBOSE
// (which knows no other destination) when it is set.
[[nodiscard]] std::vector<std::string> stderr_trace_variables();

// The names of all of git's variables that send a trace somewhere: to
// standard error, a descriptor or a file.
[[nodiscard]] std::span<const char* const> trace_destination_variables() noexcept;

}  // namespace qel
