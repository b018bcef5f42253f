// POSIX: isatty, fstat, the TIOCGWINSZ request and localtime_r.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "terminal.hpp"

namespace qel::cli {
namespace {

// Answers each question about a standard stream with a fresh system call on its descriptor,
// keeping no state between calls. A call that fails becomes false or an empty optional, so callers
// see no errno.
int descriptor(StdStream stream) noexcept { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool is_terminal(StdStream stream) noexcept { return isatty(descriptor(stream)) == 1; }

bool stdout_is_pipe() noexcept {
  struct stat status {};
  // A socket counts as a pipe too: it also has a reader at its other end.
  return fstat(STDOUT_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

std::optional<std::size_t> terminal_columns(StdStream stream) noexcept {
  winsize size{};
  // Some terminals report zero columns when their size is unset; that counts as unknown.
  if (ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

bool terminal_takes_colour(StdStream /*stream*/) noexcept { return true; }

bool write_bytes(std::string_view bytes) noexcept {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

std::optional<std::tm> local_calendar(std::int64_t seconds) noexcept {
  // localtime_r, unlike localtime, need not read TZ itself.
  tzset();  // TZ as it is now, read again
  const auto instant = static_cast<std::time_t>(seconds);
  std::tm calendar{};
  if (localtime_r(&instant, &calendar) == nullptr) return std::nullopt;
  return calendar;
}

}  // namespace qel::cli
