// Interruptions on Windows: a console control handler, which the system
// calls on a thread of its own; returning FALSE lets the default handler end
// the program afterwards. git's children run without a console and get no
// Ctrl+C: whatever they hold open at that moment may stay behind.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "common/interrupt.hpp"

namespace qel::test {
namespace {

// The directory of the one live watch. The handler has no other context;
// the mutex keeps a watch from ending while the handler removes its
// directory.
std::mutex watched_mutex;
std::optional<std::filesystem::path> watched;

BOOL WINAPI on_console_event(DWORD /*event*/) {
  const std::lock_guard lock(watched_mutex);
  if (watched) {
    std::error_code ignored;
    std::filesystem::remove_all(*watched, ignored);
  }
  return FALSE;
}

}  // namespace

struct RemoveOnInterrupt::Watch {};

RemoveOnInterrupt::RemoveOnInterrupt(std::filesystem::path dir) : watch_(std::make_unique<Watch>()) {
  {
    const std::lock_guard lock(watched_mutex);
    watched = std::move(dir);
  }
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  const std::lock_guard lock(watched_mutex);
  watched.reset();
}

}  // namespace qel::test
