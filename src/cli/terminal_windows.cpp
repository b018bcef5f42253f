// Windows: the C runtime's _isatty and _localtime64_s, and the console API.
#include <io.h>
#include <windows.h>

#include <ctime>

#include "terminal.hpp"

namespace qel::cli {
namespace {

HANDLE handle(StdStream stream) noexcept {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(StdStream stream) noexcept { return _isatty(stream == StdStream::Out ? 1 : 2) != 0; }

bool stdout_is_pipe() noexcept { return GetFileType(handle(StdStream::Out)) == FILE_TYPE_PIPE; }

std::optional<std::size_t> terminal_columns(StdStream stream) noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle(stream), &info) == 0) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(columns)) : std::nullopt;
}

bool terminal_takes_colour(StdStream stream) noexcept {
  DWORD mode = 0;
  if (GetConsoleMode(handle(stream), &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<std::tm> local_calendar(std::int64_t seconds) noexcept {
  const auto instant = static_cast<__time64_t>(seconds);
  std::tm calendar{};
  if (_localtime64_s(&calendar, &instant) != 0) return std::nullopt;
  return calendar;
}

}  // namespace qel::cli
