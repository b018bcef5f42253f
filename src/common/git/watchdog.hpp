// The watchdog of a child process: a thread that terminates the process when
// a time limit expires before the caller says it has ended. Shared by
// `run_git` and the work-context queries.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/platform/process.hpp"

namespace qel {

// A thread that terminates a child, and what it started (see
// platform::Process::terminate_tree), when a time limit expires before it is
// finished. Shared by `run_git` and the work-context queries. The child must
// stay where it is, neither moved nor destroyed, until the watchdog is.
class Watchdog {
 public:
  Watchdog(platform::Process& child, std::chrono::nanoseconds limit);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // A watchdog dropped without `finish` treats that as an expired limit:
  // it terminates the child, then its thread ends and is joined.
  ~Watchdog();

  // Tells the watchdog the child has ended and waits for its thread.
  void finish();
  // Whether the watchdog terminated the child. Meaningful after `finish`.
  [[nodiscard]] bool fired() const noexcept { return fired_.load(std::memory_order_relaxed); }

 private:
  enum class Signal { None, Done, Dropped };
  void watch(platform::Process& child, std::chrono::nanoseconds limit);
  void send(Signal signal);

  std::mutex mutex_;
  std::condition_variable wake_;
  Signal signal_ = Signal::None;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace qel
