// The RFC 3339 reader and the next-attempt stamp of post-commit sync. What
// the reader accepts has the shape of a date-time and names the time that the
// C library's own calendar arithmetic (timegm) gives; every real stamp is
// accepted; a stamp written from a time reads back as that time.
// next_retry_after gives back unreadable text unchanged, and otherwise a
// stamp that lies the delay later, clamped to the years 0000..9999.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

#include "common/platform/clock.hpp"
#include "common/sync/retry_rules.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

using std::chrono::seconds;

constexpr Seconds kFirstStamp{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
constexpr Seconds kLastStamp{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + seconds{86399}};

int number(std::string_view text, std::size_t at, std::size_t digits) {
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

bool has_date_time_shape(std::string_view text) {
  return text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[13] == ':' && text[16] == ':';
}

bool is_canonical_stamp(std::string_view text) {
  if (text.size() != 20 || !has_date_time_shape(text) || text[10] != 'T' || text[19] != 'Z') return false;
  for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// The date and time fields of a text of the date-time shape, as written.
std::tm written_fields(std::string_view text) {
  std::tm fields{};
  fields.tm_year = number(text, 0, 4) - 1900;
  fields.tm_mon = number(text, 5, 2) - 1;
  fields.tm_mday = number(text, 8, 2);
  fields.tm_hour = number(text, 11, 2);
  fields.tm_min = number(text, 14, 2);
  fields.tm_sec = number(text, 17, 2);
  return fields;
}

// The time an accepted text names: its fields by timegm, less its offset.
Seconds reference_time(std::string_view text) {
  std::tm fields = written_fields(text);
  std::int64_t offset = 0;
  const std::size_t zone = text.find_first_of("Zz+-", 19);
  if (text[zone] == '+' || text[zone] == '-') {
    offset = (number(text, zone + 1, 2) * 60 + number(text, zone + 4, 2)) * 60;
    if (text[zone] == '-') offset = -offset;
  }
  return Seconds{seconds{static_cast<std::int64_t>(timegm(&fields)) - offset}};
}

// Whether a stamp names a real second (no leap second): timegm carries a
// field out of its range into the next one, and gmtime then gives other
// fields back.
bool names_real_second(std::string_view stamp) {
  std::tm fields = written_fields(stamp);
  const std::tm wanted = fields;
  const std::time_t time = timegm(&fields);
  std::tm back{};
  return gmtime_r(&time, &back) != nullptr && back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon &&
         back.tm_mday == wanted.tm_mday && back.tm_hour == wanted.tm_hour && back.tm_min == wanted.tm_min &&
         back.tm_sec == wanted.tm_sec;
}

// `time` + `delay`, clamped to the years 0000..9999, without overflowing.
Seconds clamped_sum(Seconds time, std::int64_t delay) {
  const std::int64_t at = time.time_since_epoch().count();
  if (delay > 0 && delay > kLastStamp.time_since_epoch().count() - at) return kLastStamp;
  if (delay < 0 && delay < kFirstStamp.time_since_epoch().count() - at) return kFirstStamp;
  return std::clamp(time + seconds{delay}, kFirstStamp, kLastStamp);
}

void check_reader(std::string_view text) {
  const auto time = parse_rfc3339(text);
  if (is_canonical_stamp(text) && names_real_second(text)) require(time.has_value(), "every real stamp is read");
  if (!time) return;
  require(has_date_time_shape(text), "an accepted text has the shape of a date-time");
  require(*time == reference_time(text), "the time read agrees with timegm");
  const std::string stamp = format_stamp(*time);
  require(is_canonical_stamp(stamp), "format_stamp writes twenty characters of the fixed form");
  if (*time < kFirstStamp || *time > kLastStamp) return;
  require(parse_rfc3339(stamp) == *time, "a stamp reads back as the same time");
  if (is_canonical_stamp(text) && names_real_second(text)) require(stamp == text, "a stamp is written as it was read");
}

void check_next_retry_after(std::string_view text) {
  const auto time = parse_rfc3339(text);
  for (const std::int64_t delay :
       {std::int64_t{0}, std::int64_t{60}, std::int64_t{86400}, std::int64_t{-1},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    const std::string next = next_retry_after(text, delay);
    if (!time) {
      require(next == text, "an unreadable stamp comes back unchanged");
      continue;
    }
    require(is_canonical_stamp(next), "the next attempt is a stamp");
    require(parse_rfc3339(next) == clamped_sum(*time, delay), "the next attempt lies the delay later, in 0000..9999");
  }
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string_view text = as_text(data, size);
  check_reader(text);
  check_next_retry_after(text);
  return 0;
}
