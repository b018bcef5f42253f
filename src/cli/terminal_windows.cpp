// Windows: the C runtime's _isatty, the console API, and the system's time
// zone (TZ is a POSIX variable; Windows keeps its zone in its settings).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "terminal.hpp"

namespace qel::cli {
namespace {

// Asks the C runtime or the console afresh on each call, and turns a failed query into false or an
// empty optional. Two functions also change state: write_bytes switches the mode of stdout and
// puts it back, while terminal_takes_colour leaves the console's new mode in place.
HANDLE handle(StdStream stream) noexcept {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(StdStream stream) noexcept { return _isatty(stream == StdStream::Out ? 1 : 2) != 0; }

bool write_bytes(std::string_view bytes) noexcept {
  // Text already buffered must go out under the old mode, before the switch.
  std::fflush(stdout);
  const int previous = _setmode(_fileno(stdout), _O_BINARY);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
  if (previous != -1) _setmode(_fileno(stdout), previous);
  return written;
}

bool stdout_is_pipe() noexcept { return GetFileType(handle(StdStream::Out)) == FILE_TYPE_PIPE; }

std::optional<std::size_t> terminal_columns(StdStream stream) noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle(stream), &info) == 0) return std::nullopt;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The window is measured, not
  // the screen buffer, which can be wider.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(columns)) : std::nullopt;
}

bool terminal_takes_colour(StdStream stream) noexcept {
  DWORD mode = 0;
  // Fails when the handle is no console, such as a file or a pipe.
  if (GetConsoleMode(handle(stream), &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<std::tm> local_calendar(std::int64_t seconds) noexcept {
  // A FILETIME counts 100 ns from 1601-01-01T00:00:00Z.
  constexpr std::int64_t kFrom1601 = 11644473600;
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  // Checked before the addition and the multiplication below, so neither can overflow; an instant
  // before 1601 would come out negative.
  if (seconds < -kFrom1601 || seconds > INT64_MAX / 10000000 - kFrom1601) return std::nullopt;
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kFrom1601) * kTicksPerSecond;
  // FILETIME holds the count as two 32-bit halves, low half first.
  const FILETIME file_time{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32U)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // The null zone means the system's current one.
  if (FileTimeToSystemTime(&file_time, &utc) == 0 || SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0) {
    return std::nullopt;
  }
  std::tm calendar{};
  // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2. The weekday, day of
  // the year and daylight saving fields stay zero.
  calendar.tm_year = local.wYear - 1900;
  calendar.tm_mon = local.wMonth - 1;
  calendar.tm_mday = local.wDay;
  calendar.tm_hour = local.wHour;
  calendar.tm_min = local.wMinute;
  calendar.tm_sec = local.wSecond;
  return calendar;
}

}  // namespace qel::cli
