// Interruptions on Windows: a console control handler, which the system
// calls on a thread of its own; returning FALSE lets the default handler end
// the program afterwards.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <system_error>

#include "common/interrupt.hpp"

namespace qel::test {
namespace {

// The directory of the one live watch; the handler has no other context.
std::atomic<const std::filesystem::path*> watched{nullptr};

BOOL WINAPI on_console_event(DWORD /*event*/) {
  if (const std::filesystem::path* dir = watched.load()) {
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
  }
  return FALSE;
}

}  // namespace

struct RemoveOnInterrupt::Watch {
  std::filesystem::path dir;
};

RemoveOnInterrupt::RemoveOnInterrupt(std::filesystem::path dir) : watch_(std::make_unique<Watch>()) {
  watch_->dir = std::move(dir);
  watched = &watch_->dir;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  watched = nullptr;
}

}  // namespace qel::test
