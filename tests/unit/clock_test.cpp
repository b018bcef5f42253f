/*
 * Checks the conversion between Seconds and RFC 3339 text. The writer has one fixed form of twenty
 * characters in UTC, while the parser takes several forms with offsets and fractions and answers
 * nullopt for the rest. Expected times are built by `at` from calendar types, so they do not
 * depend on the code under test, and the last test joins both directions.
 */
#include "common/platform/clock.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

using namespace std::chrono;

// Gives midnight UTC when no time of day is passed.
constexpr Seconds at(year_month_day date, hours h = hours{0}, minutes m = minutes{0}, seconds s = seconds{0}) {
  return sys_days{date} + h + m + s;
}

// A year beyond four digits or below zero has no room in the form, so the whole time is clamped
// and not the year alone: 1 June 12000 becomes the last second of 9999, and 1 June of year -40 the
// first second of year 0.
TEST(FormatStamp, IsAlwaysTwentyCharactersInUtc) {
  struct Case {
    const char* name;
    Seconds time;
    const char* stamp;
  };
  const Case kCases[] = {
      {"unix epoch", Seconds{}, "1970-01-01T00:00:00Z"},
      {"ordinary time", at(2026y / December / 15, 2h, 48min, 49s), "2026-12-15T02:48:49Z"},
      {"leap day", at(2024y / February / 29, 23h, 59min, 59s), "2024-02-29T23:59:59Z"},
      {"small year padded", at(year{7} / March / 4, 5h, 6min, 7s), "0007-03-04T05:06:07Z"},
      {"before year 0 clamped", at(year{-40} / June / 1), "0000-01-01T00:00:00Z"},
      {"after year 9999 clamped", at(year{12000} / June / 1), "9999-12-31T23:59:59Z"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(format_stamp(row.time), row.stamp);
  }
}

TEST(NowStamp, IsAStampOfTheCurrentTime) {
  // Cut to whole seconds as the stamp is: at 10.7 s the stamp says 10, and an uncut bound of 10.7
  // would lie after it.
  const auto before = time_point_cast<seconds>(system_clock::now());
  const std::string stamp = now_stamp();
  const auto after = time_point_cast<seconds>(system_clock::now());
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  const auto parsed = parse_rfc3339(stamp);
  ASSERT_TRUE(parsed) << stamp;
  EXPECT_LE(before, *parsed);
  EXPECT_LE(*parsed, after);
}

// The offset is subtracted to reach UTC: 02:48:49-05:30 is 08:18:49, and 00:30 at +01:00 falls on
// the day before. Fractions are dropped, not rounded, so .999999999 stays in second 49. A leap
// second, :60, becomes the first second of the next minute.
TEST(ParseRfc3339, AcceptsTheFormsOfTheStandard) {
  struct Case {
    const char* text;
    Seconds time;
  };
  const Case kCases[] = {
      {"2026-12-15T02:48:49Z", at(2026y / December / 15, 2h, 48min, 49s)},
      {"2026-12-15t02:48:49z", at(2026y / December / 15, 2h, 48min, 49s)},
      {"2026-12-15 02:48:49Z", at(2026y / December / 15, 2h, 48min, 49s)},
      {"2026-12-15T02:48:49.999999999Z", at(2026y / December / 15, 2h, 48min, 49s)},
      {"2026-12-15T02:48:49.5+02:00", at(2026y / December / 15, 0h, 48min, 49s)},
      {"2026-12-15T02:48:49-05:30", at(2026y / December / 15, 8h, 18min, 49s)},
      {"2026-12-15T02:48:49-00:00", at(2026y / December / 15, 2h, 48min, 49s)},
      {"2026-01-01T00:30:00+01:00", at(2025y / December / 31, 23h, 30min)},
      {"2024-02-29T12:00:00Z", at(2024y / February / 29, 12h)},
      {"2000-02-29T12:00:00Z", at(2000y / February / 29, 12h)},
      {"2016-12-31T23:59:60Z", at(2017y / January / 1)},
      {"0000-01-01T00:00:00Z", at(year{0} / January / 1)},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_rfc3339(row.text), std::optional<Seconds>(row.time));
  }
}

// Fields have fixed widths, an offset needs its colon, and nothing may stand before or after. Days
// are checked against the month and year: 1900 had no 29 February, as a century is a leap year
// only when 400 divides it.
TEST(ParseRfc3339, RejectsBadTextAndImpossibleDates) {
  constexpr const char* kCases[] = {
      "",
      "2026-12-15",
      "2026-12-15T02:48:49",
      "2026-12-15T02:48Z",
      "2026-12-15T02:48:49+0200",
      "2026-12-15T02:48:49+02",
      "2026-12-15T02:48:49.Z",
      "2026-12-15T02:48:49ZZ",
      "2026-12-15T02:48:49Z ",
      " 2026-12-15T02:48:49Z",
      "2026-12-15X02:48:49Z",
      "2026/12/15T02:48:49Z",
      "26-12-15T02:48:49Z",
      "2026-1-15T02:48:49Z",
      "+2026-12-15T02:48:49Z",
      "2026-12-15T02:48:4aZ",
      "2026-00-15T00:00:00Z",
      "2026-13-15T00:00:00Z",
      "2026-12-00T00:00:00Z",
      "2026-12-32T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2026-12-15T24:00:00Z",
      "2026-12-15T23:60:00Z",
      "2026-12-15T23:59:61Z",
      "2026-12-15T02:48:49+24:00",
      "2026-12-15T02:48:49+02:60",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), std::nullopt);
  }
}

// Holds for whole seconds within years 0 to 9999; a clamped time would read back as the limit.
TEST(ParseRfc3339, ReadsBackEveryStampItFormats) {
  for (const Seconds time : {Seconds{}, at(1999y / December / 31, 23h, 59min, 59s), at(9999y / December / 31)}) {
    const std::string stamp = format_stamp(time);
    SCOPED_TRACE(stamp);
    EXPECT_EQ(parse_rfc3339(stamp), std::optional<Seconds>(time));
  }
}

}  // namespace
}  // namespace qel
