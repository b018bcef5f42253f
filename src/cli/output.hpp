// Small pieces of the program's output: times, colours, plain-word failure
// reasons, aligned columns and JSON. Text from outside (git's messages,
// commit subjects, URLs, paths) reaches the terminal only through
// qel::printable, which escapes control characters, or as JSON.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal.hpp"

namespace qel::cli {

using Json = nlohmann::ordered_json;

// --color: auto colours a stream that is a terminal, unless NO_COLOR is set
// and not empty; always and never override both.
enum class ColourChoice { Auto, Always, Never };

// How the person asked the program to write, from the command line; set
// once, before any output.
struct OutputChoices {
  ColourChoice colour = ColourChoice::Auto;
  bool utc = false;  // --utc: times in UTC rather than the user's time zone
};
void choose_output(const OutputChoices& choices);

// What a coloured text says: all is well (green), something is wrong (red),
// something waits (yellow).
enum class Tone { Good, Bad, Waiting };

// Whether the program colours what it writes to the stream (decided once
// per stream, from --color, NO_COLOR and whether it is a terminal).
[[nodiscard]] bool coloured(StdStream stream);

// `text` in the tone's colour when the stream is coloured (decided once per
// stream); `text` as it is otherwise.
[[nodiscard]] std::string painted(StdStream stream, Tone tone, std::string_view text);

// A stamp (such as a commit's time, "2026-05-04T09:15:02Z") in the user's
// time zone, "2026-05-04 14:45:02 +05:30", or in UTC with --utc,
// "2026-05-04 09:15:02 UTC"; the stamp as it is when it cannot be read.
[[nodiscard]] std::string clock_time(std::string_view stamp);

// How far off the stamp is from now ("2 min ago", "in 4 min": see
// relative_time); nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> age(std::string_view stamp);

// A remote URL as the program shows it: without credentials, printable.
[[nodiscard]] std::string shown_url(std::string_view url);

// The number of characters of UTF-8 text: every byte that does not
// continue a character starts one.
[[nodiscard]] std::size_t width(std::string_view text);

// A row of columns whose first cell is painted in `tone`, when it has one.
struct ColumnRow {
  std::vector<std::string> cells;
  std::optional<Tone> tone;
};

// The rows as columns on standard output, each as wide as its widest cell
// (counted in characters) and two spaces apart; the last column is not
// padded. Each cell is written as `printable` makes it: on one line,
// control characters escaped.
void print_columns(const std::vector<ColumnRow>& rows);

// A stamp (such as next_retry_after_ts) and how far off it is:
// "2026-05-04 14:45:02 +05:30 (in 1 min)"; the stamp alone when it cannot
// be read, "an unknown time" without one.
[[nodiscard]] std::string when(const std::optional<std::string>& stamp);

// The value, or null for none.
template <class T>
[[nodiscard]] Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// `document` as the program writes it, indented, on lines of its own and
// ending with a line feed. JSON escapes C0 control characters itself; DEL
// and the C1 controls (which some terminals act on too) are escaped as well
// ("\u009b").
[[nodiscard]] std::string json_text(const Json& document);
// Writes json_text(document) to standard output.
void print_json(const Json& document);

// Writes "qel: <message>" to standard error, as `printable` makes it, red
// on a coloured terminal; returns 1, the status of a command that met a
// problem.
int report_error(std::string_view message);

// The command that mends settings.json, as the doctor gives it.
[[nodiscard]] std::string settings_fix();

// Whether the home is there to be read; when it is not, says why on
// standard error ("qel: the home ... does not exist: ..."). A command that
// only reads creates nothing, the home included, so a mistyped QEL_HOME
// shows as such rather than as an empty home.
[[nodiscard]] bool home_readable();

}  // namespace qel::cli
