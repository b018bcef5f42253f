#include "output.hpp"

#include <algorithm>
#include <iostream>

#include "qel/credentials.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/tracked_error.hpp"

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

std::string shown_url(std::string_view url) { return printable(hide_credentials(url)); }

void print_columns(std::ostream& out, const std::vector<std::vector<std::string>>& raw_rows) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& raw : raw_rows) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const std::string& cell : raw) row.push_back(printable(cell));
  }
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
  std::cout << escaped << '\n';
}

int report_error(std::string_view message) {
  std::cerr << "qel: " << printable(message) << '\n';
  return 1;
}

bool home_readable() {
  const auto problem = home_problem(locate_home());
  if (problem) report_error(problem->text);
  return !problem;
}

}  // namespace qel::cli
