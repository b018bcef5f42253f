// Small pieces of the program's output: times from now, aligned columns,
// and JSON. Text from outside (git's messages, commit subjects, URLs, paths)
// reaches the terminal only through qel::printable, which escapes control
// characters, or as JSON.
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

// A remote URL as the program shows it: without credentials, printable.
[[nodiscard]] std::string shown_url(std::string_view url);

// The rows as columns, each as wide as its widest cell (counted in
// characters) and two spaces apart; the last column is not padded. Each
// cell is written as `printable` makes it: on one line, control characters
// escaped.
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

// Writes `document` to standard output, indented, on lines of its own. JSON
// escapes C0 control characters itself; DEL and the C1 controls (which
// some terminals act on too) are escaped as well ("\u009b").
void print_json(const Json& document);

// Writes "qel: <message>" to standard error, as `printable` makes it;
// returns 1, the status of a command that met a problem.
int report_error(std::string_view message);

// Whether the home is there to be read; when it is not, says why on
// standard error ("qel: the home ... does not exist: ..."). A command that
// only reads creates nothing, the home included, so a mistyped QEL_HOME
// shows as such rather than as an empty home.
[[nodiscard]] bool home_readable();

}  // namespace qel::cli
