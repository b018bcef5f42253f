#include "common/git/stderr_traces.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/platform/env.hpp"

namespace qel {
namespace {

// The variables that name where a trace goes, as git (2.39 and later)
// reads them; the others (GIT_TRACE_BARE, GIT_TRACE_REDACT, ...) only shape
// a trace.
constexpr std::array<const char*, 13> kTraceDestinations{
    "GIT_TRACE",          "GIT_TRACE_CURL",        "GIT_TRACE_FSMONITOR", "GIT_TRACE_PACK_ACCESS", "GIT_TRACE_PACKET",
    "GIT_TRACE_PACKFILE", "GIT_TRACE_PERFORMANCE", "GIT_TRACE_REFS",      "GIT_TRACE_SETUP",       "GIT_TRACE_SHALLOW",
    "GIT_TRACE2",         "GIT_TRACE2_EVENT",      "GIT_TRACE2_PERF"};

// Whether git reads `value` as "standard error": "1", "2" (its descriptor)
// or "true" in any case.
bool means_standard_error(std::string_view value) {
  if (value == "1" || value == "2") return true;
  constexpr std::string_view kTrue = "true";
  return value.size() == kTrue.size() && std::equal(value.begin(), value.end(), kTrue.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::span<const char* const> trace_destination_variables() noexcept { return kTraceDestinations; }

std::vector<std::string> stderr_trace_variables() {
  std::vector<std::string> names;
  for (const char* name : kTraceDestinations) {
    if (const auto value = platform::get_env(name); value && means_standard_error(*value)) names.emplace_back(name);
  }
  if (platform::get_env("GIT_CURL_VERBOSE")) names.emplace_back("GIT_CURL_VERBOSE");
  return names;
}

}  // namespace qel
