#include "time_text.hpp"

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

}  // namespace

std::string relative_time(std::int64_t seconds) {
  if (seconds == 0) return "now";
  // Negated as unsigned, so that the smallest int64 has its magnitude too.
  const std::uint64_t span =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  return seconds > 0 ? "in " + span_text(span) : span_text(span) + " ago";
}

std::int64_t civil_seconds(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() + hour * 3600LL +
         minute * 60LL + second;
}

}  // namespace qel::cli
