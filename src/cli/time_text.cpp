#include "time_text.hpp"

#include <charconv>
#include <chrono>

namespace qel::cli {
namespace {

constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kDay = 24 * kHour;
constexpr std::uint64_t kYear = 365 * kDay;

// `span` in whole `unit`s, halves rounded up.
std::uint64_t rounded(std::uint64_t span, std::uint64_t unit) { return (span + unit / 2) / unit; }

std::string span_text(std::uint64_t span) {
  if (span < kMinute) return std::to_string(span) + " s";
  if (const auto minutes = rounded(span, kMinute); minutes < 60) return std::to_string(minutes) + " min";
  if (const auto hours = rounded(span, kHour); hours < 24) return std::to_string(hours) + " h";
  if (const auto days = rounded(span, kDay); days < 365) return std::to_string(days) + (days == 1 ? " day" : " days");
  const auto years = rounded(span, kYear);
  return std::to_string(years) + (years == 1 ? " year" : " years");
}

// The digits of `text` from `at`, `count` of them, as a number.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  const char* end = text.data() + at + count;
  const auto [stop, error] = std::from_chars(text.data() + at, end, value);
  if (error != std::errc() || stop != end || text[at] == '-' || text[at] == '+') return std::nullopt;
  return value;
}

}  // namespace

std::string relative_time(std::int64_t seconds) {
  if (seconds == 0) return "now";
  // Negated as unsigned, so that the smallest int64 has its magnitude too.
  const std::uint64_t span =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  return seconds > 0 ? "in " + span_text(span) : span_text(span) + " ago";
}

std::optional<std::int64_t> stamp_seconds(std::string_view stamp) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (stamp.size() != kShape.size()) return std::nullopt;
  for (std::size_t at = 0; at < kShape.size(); ++at) {
    if (kShape[at] != 'd' && stamp[at] != kShape[at]) return std::nullopt;
  }
  const auto year = digits(stamp, 0, 4);
  const auto month = digits(stamp, 5, 2);
  const auto day = digits(stamp, 8, 2);
  const auto hour = digits(stamp, 11, 2);
  const auto minute = digits(stamp, 14, 2);
  const auto second = digits(stamp, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return civil_seconds(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day), *hour, *minute, *second);
}

std::int64_t civil_seconds(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() + hour * 3600LL +
         minute * 60LL + second;
}

}  // namespace qel::cli
