// Small pieces of the program's output: times from now, one-line texts,
// aligned columns, and JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

using Json = nlohmann::ordered_json;

// "in 4 min", "in 30 s", "in 2 h", "in 3 days"; "now" for a time that has
// come.
[[nodiscard]] std::string in_time(std::int64_t seconds);

// `text` with each line break made a space, so a reason of several lines
// (git's error text) fits on its line.
[[nodiscard]] std::string one_line(std::string_view text);

// A remote URL as the program shows it.
[[nodiscard]] std::string shown_url(std::string_view url);

// The rows as columns, each as wide as its widest cell (counted in
// characters) and two spaces apart; the last column is not padded.
void print_columns(std::ostream& out, const std::vector<std::vector<std::string>>& rows);

// A stamp (such as next_retry_after_ts) and how far off it is:
// "2026-05-04T09:15:02Z (in 1 min)"; the stamp alone when it cannot be read,
// "an unknown time" without one.
[[nodiscard]] std::string when(const std::optional<std::string>& stamp);

// The value, or null for none.
template <class T>
[[nodiscard]] Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Writes `document` to standard output, indented, on lines of its own.
void print_json(const Json& document);

// Writes "qel: <message>" to standard error; returns 1, the status of a
// command that met a problem.
int report_error(std::string_view message);

// Whether the home is there to be read; when it is not, says why on
// standard error ("qel: the home ... does not exist: ..."). A command that
// only reads creates nothing, the home included, so a mistyped QEL_HOME
// shows as such rather than as an empty home.
[[nodiscard]] bool home_readable();

}  // namespace qel::cli
