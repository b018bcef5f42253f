// Time stamps: RFC 3339 text in UTC with whole seconds and the suffix "Z",
// always twenty characters ("2026-12-15T02:48:49Z"), so that two stamps
// compared as text order in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

using Seconds = std::chrono::sys_seconds;

// The current time as a stamp.
[[nodiscard]] std::string now_stamp();

// `time` as a stamp. Years outside 0000..9999 are clamped to that range.
[[nodiscard]] std::string format_stamp(Seconds time);

// Reads RFC 3339 date-time text: "T" or "t" (or a space) between date and
// time, optional fractional seconds (dropped), and "Z", "z" or a numeric
// offset such as "+02:00". Nothing when the text is not of that form or
// names an impossible date or time.
[[nodiscard]] std::optional<Seconds> parse_rfc3339(std::string_view text);

}  // namespace qel
