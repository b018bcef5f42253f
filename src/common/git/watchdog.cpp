#include "common/git/watchdog.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>

#include "common/platform/diagnostics.hpp"

namespace qel {
namespace {

// Longest wait the watchdog arms, so that a huge limit cannot overflow
// the clock arithmetic.
constexpr std::chrono::nanoseconds kLongestLimit = std::chrono::hours(24 * 365);

}  // namespace

Watchdog::Watchdog(platform::Process& child, std::chrono::nanoseconds limit) {
  try {
    thread_ = std::thread(&Watchdog::watch, this, std::ref(child), std::min(limit, kLongestLimit));
  } catch (const std::system_error& error) {
    // Without a watchdog nothing bounds the child: end it, then the process.
    child.terminate_tree();
    diagnostics::fatal(std::string("fatal: cannot start a watchdog thread: ") + error.what());
    std::abort();
  }
}

Watchdog::~Watchdog() {
  send(Signal::Dropped);
  if (thread_.joinable()) thread_.join();
}

void Watchdog::finish() {
  send(Signal::Done);
  if (thread_.joinable()) thread_.join();
}

void Watchdog::send(Signal signal) {
  {
    const std::lock_guard lock(mutex_);
    if (signal_ == Signal::None) signal_ = signal;
  }
  wake_.notify_one();
}

void Watchdog::watch(platform::Process& child, std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, limit, [this] { return signal_ != Signal::None; });
  if (signal_ == Signal::Done) return;
  lock.unlock();
  // The limit expired, or the watchdog was dropped unfinished.
  fired_.store(true, std::memory_order_relaxed);
  child.terminate_tree();
}

}  // namespace qel
