#include "output.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "qel/credentials.hpp"
#include "qel/doctor.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/tracked_error.hpp"
#include "time_text.hpp"

namespace qel::cli {
namespace {

// The choices of the command line, and each stream's colouring once
// decided.
struct OutputState {
  OutputChoices choices;
  std::array<std::optional<bool>, 2> coloured;
};

OutputState& state() {
  static OutputState output;
  return output;
}

bool decide_colour(StdStream stream) {
  switch (state().choices.colour) {
    case ColourChoice::Never: return false;
    case ColourChoice::Always: static_cast<void>(terminal_takes_colour(stream)); return true;
    case ColourChoice::Auto: break;
  }
  const char* no_colour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): no thread writes the environment
  if (no_colour != nullptr && *no_colour != '\0') return false;
  return is_terminal(stream) && terminal_takes_colour(stream);
}

// `value` in two digits or more, with a leading zero.
std::string two_digits(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string calendar_text(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                          std::int64_t minute, std::int64_t second) {
  return std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day) + " " + two_digits(hour) + ":" +
         two_digits(minute) + ":" + two_digits(second);
}

std::string utc_text(std::int64_t seconds) {
  const std::chrono::sys_seconds instant{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  return calendar_text(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count()) +
         " UTC";
}

// "+05:30": the zone's offset from UTC.
std::string offset_text(std::int64_t offset) {
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return (offset < 0 ? "-" : "+") + two_digits(minutes / 60) + ":" + two_digits(minutes % 60);
}

std::optional<std::string> local_text(std::int64_t seconds) {
  const std::optional<std::tm> local = local_calendar(seconds);
  if (!local) return std::nullopt;
  const int year = local->tm_year + 1900;
  const auto month = static_cast<unsigned>(local->tm_mon + 1);
  const auto day = static_cast<unsigned>(local->tm_mday);
  const std::int64_t offset = civil_seconds(year, month, day, local->tm_hour, local->tm_min, local->tm_sec) - seconds;
  return calendar_text(year, month, day, local->tm_hour, local->tm_min, local->tm_sec) + " " + offset_text(offset);
}

}  // namespace

void choose_output(const OutputChoices& choices) { state() = {.choices = choices, .coloured = {}}; }

bool coloured(StdStream stream) {
  std::optional<bool>& decided = state().coloured.at(stream == StdStream::Out ? 0 : 1);
  if (!decided) decided = decide_colour(stream);
  return *decided;
}

std::string painted(StdStream stream, Tone tone, std::string_view text) {
  if (!coloured(stream)) return std::string(text);
  constexpr std::string_view kReset = "\x1b[0m";
  const std::string_view colour = tone == Tone::Good ? "\x1b[32m" : tone == Tone::Bad ? "\x1b[31m" : "\x1b[33m";
  return std::string(colour).append(text).append(kReset);
}

std::string clock_time(std::string_view stamp) {
  const std::optional<std::int64_t> seconds = stamp_seconds(stamp);
  if (!seconds) return std::string(stamp);
  if (state().choices.utc) return utc_text(*seconds);
  return local_text(*seconds).value_or(utc_text(*seconds));
}

std::optional<std::string> age(std::string_view stamp) { return seconds_until(stamp).transform(relative_time); }

std::size_t width(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string shown_url(std::string_view url) { return printable(hide_credentials(url)); }

void print_columns(const std::vector<ColumnRow>& raw_rows) {
  std::vector<std::vector<std::string>> rows;
  for (const ColumnRow& raw : raw_rows) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const std::string& cell : raw.cells) row.push_back(printable(cell));
  }
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], width(row[column]));
    }
  }
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const std::vector<std::string>& row = rows[at];
    for (std::size_t column = 0; column < row.size(); ++column) {
      const std::optional<Tone> tone = column == 0 ? raw_rows[at].tone : std::nullopt;
      std::cout << (tone ? painted(StdStream::Out, *tone, row[column]) : row[column]);
      if (column + 1 < row.size()) std::cout << std::string(widths[column] - width(row[column]) + 2, ' ');
    }
    std::cout << '\n';
  }
}

std::string when(const std::optional<std::string>& stamp) {
  if (!stamp) return "an unknown time";
  const std::optional<std::string> from_now = age(*stamp);
  return clock_time(*stamp) + (from_now ? " (" + *from_now + ")" : std::string());
}

std::string json_text(const Json& document) {
  const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  // In the dumped text, DEL and the C1 controls can only stand inside strings.
  std::string escaped;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (byte != 0x7F && !c1) {
      escaped += text[at];
      continue;
    }
    const unsigned code = c1 ? static_cast<unsigned char>(text[++at]) : byte;
    constexpr std::string_view kHex = "0123456789abcdef";
    escaped.append("\\u00").append(1, kHex[code >> 4]).append(1, kHex[code & 0xF]);
  }
  return escaped + '\n';
}

void print_json(const Json& document) { std::cout << json_text(document); }

int report_error(std::string_view message) {
  std::cerr << painted(StdStream::Err, Tone::Bad, "qel: " + printable(message)) << '\n';
  return 1;
}

std::string settings_fix() {
  const auto check = run_doctor_check("settings");
  if (!check || check->problems.empty()) return "qel doctor";
  return check->problems.front().fix;
}

bool home_readable() {
  const auto problem = home_problem(locate_home());
  if (problem) report_error(problem->text);
  return !problem;
}

}  // namespace qel::cli
