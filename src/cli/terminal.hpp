// Whether the program talks to a person, stream by stream: colour, progress
// lines and the pager are for terminals only, never for a pipe or a file.
// The time zone's reading of an instant is here too, as each platform
// gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace qel::cli {

enum class StdStream { Out, Err };

// Whether the stream is a terminal (a console on Windows).
[[nodiscard]] bool is_terminal(StdStream stream) noexcept;

// Whether standard output is a pipe, whose reader may write to the same
// terminal at any moment (qel sync | cat).
[[nodiscard]] bool stdout_is_pipe() noexcept;

// The width of the terminal the stream is, in columns; nothing when it is
// no terminal or does not say.
[[nodiscard]] std::optional<std::size_t> terminal_columns(StdStream stream) noexcept;

// Makes the terminal the stream is act on colour sequences; false when it
// cannot (POSIX terminals always do; a Windows console is switched to
// virtual terminal processing).
[[nodiscard]] bool terminal_takes_colour(StdStream stream) noexcept;

// Writes `bytes` to standard output as they are: on Windows without the
// text mode's line-end translation. Returns whether all were written.
[[nodiscard]] bool write_bytes(std::string_view bytes) noexcept;

// The instant in the user's time zone (POSIX: TZ, or the system's; Windows:
// the system's), broken down (the fields of a date and time only);
// nothing when the system cannot.
[[nodiscard]] std::optional<std::tm> local_calendar(std::int64_t seconds) noexcept;

}  // namespace qel::cli
