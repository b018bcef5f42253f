#include "output.hpp"

#include <algorithm>
#include <iostream>

#include "qel/home.hpp"
#include "qel/sync.hpp"

namespace qel::cli {
namespace {

// The number of characters of UTF-8 text: every byte that does not
// continue a character starts one.
std::size_t width(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string amount(std::int64_t count, std::string_view unit, std::string_view units) {
  return "in " + std::to_string(count) + " " + std::string(count == 1 ? unit : units);
}

}  // namespace

std::string in_time(std::int64_t seconds) {
  constexpr std::int64_t kMinute = 60;
  constexpr std::int64_t kHour = 60 * kMinute;
  constexpr std::int64_t kDay = 24 * kHour;
  if (seconds <= 0) return "now";
  if (seconds < kMinute) return amount(seconds, "s", "s");
  if (seconds < kHour) return amount(seconds / kMinute, "min", "min");
  if (seconds < kDay) return amount(seconds / kHour, "h", "h");
  return amount(seconds / kDay, "day", "days");
}

std::string one_line(std::string_view text) {
  std::string line(text);
  std::ranges::replace(line, '\r', ' ');
  std::ranges::replace(line, '\n', ' ');
  return line;
}

std::string shown_url(std::string_view url) { return std::string(url); }

void print_columns(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], width(row[column]));
    }
  }
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      out << row[column];
      if (column + 1 < row.size()) out << std::string(widths[column] - width(row[column]) + 2, ' ');
    }
    out << '\n';
  }
}

std::string when(const std::optional<std::string>& stamp) {
  if (!stamp) return "an unknown time";
  const auto seconds = seconds_until(*stamp);
  return *stamp + (seconds ? " (" + in_time(*seconds) + ")" : std::string());
}

void print_json(const Json& document) {
  std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

int report_error(std::string_view message) {
  std::cerr << "qel: " << message << '\n';
  return 1;
}

bool home_readable() {
  const auto problem = home_problem(locate_home());
  if (problem) report_error(problem->text);
  return !problem;
}

}  // namespace qel::cli
