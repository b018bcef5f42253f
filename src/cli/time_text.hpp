// Times as the program shows them to a person: how far off a time is, and
// the calendar arithmetic of a time zone's offset. Pure functions, with no
// clock and no time zone of their own.
#pragma once

#include <cstdint>
#include <string>

namespace qel::cli {

// How far off a time is, given the whole seconds from now until it
// (negative: it has passed): "now", "in 30 s", "in 4 min", "2 h ago",
// "in 3 days", "2 years ago". Every age and wait the program prints comes from here, so
// two commands run a second apart cannot disagree by a rounding.
//
// The rule: below a minute, the exact seconds. Above, the largest unit
// (min, h, day, year of 365 days) whose count, rounded to the nearest whole
// (halves away from zero), is at least 1 — and less than 60 min, 24 h or
// 365 days for the smaller units. So 299 s and 300 s are both "5 min", 270 s
// is "5 min" and 269 s "4 min", 3570 s is "1 h", 86399 s "1 day".
[[nodiscard]] std::string relative_time(std::int64_t seconds);

// A broken-down time (as localtime gives it) as seconds since the epoch,
// read as if it were UTC: the difference to the instant is the zone's
// offset.
[[nodiscard]] std::int64_t civil_seconds(int year, unsigned month, unsigned day, int hour, int minute, int second);

}  // namespace qel::cli
