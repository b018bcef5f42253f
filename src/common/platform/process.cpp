// The parts of child-process handling that are the same on every platform.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform/child_registry.hpp"
#include "common/platform/process.hpp"

namespace qel::platform {
namespace {

class ProcessCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "qel.process"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<ProcessErrc>(code)) {
      case ProcessErrc::children_not_waitable:
        return "SIGCHLD is ignored in this process, so a child's exit cannot be waited for; "
               "restore its default handling before calling the library";
    }
    return "child process error " + std::to_string(code);
  }
};

// The children of the live Processes, the starts under way, and whether the
// program is ending.
struct Children {
  std::mutex mutex;
  std::condition_variable idle;  // no start under way
  std::vector<ProcessId> ids;
  int starting = 0;
  bool ending = false;
};

// Never destroyed: a thread may still wait on it while the program exits.
Children& children() {
  static auto* const all = new Children;
  return *all;
}

// What a thread does once the program is ending: nothing, until it ends.
[[noreturn]] void wait_for_the_end(std::unique_lock<std::mutex>& lock) noexcept {
  lock.unlock();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

ChildStart::ChildStart() noexcept {
  Children& all = children();
  std::unique_lock lock(all.mutex);
  if (all.ending) wait_for_the_end(lock);
  ++all.starting;
}

ChildStart::~ChildStart() {
  Children& all = children();
  std::unique_lock lock(all.mutex);
  --all.starting;
  all.idle.notify_all();
  if (all.ending) wait_for_the_end(lock);
}

void ChildStart::started(ProcessId id) noexcept {
  Children& all = children();
  const std::lock_guard lock(all.mutex);
  all.ids.push_back(id);
}

void note_child_released(ProcessId id) noexcept {
  Children& all = children();
  std::unique_lock lock(all.mutex);
  if (all.ending) wait_for_the_end(lock);
  std::erase(all.ids, id);
}

void end_children_for_exit() noexcept {
  Children& all = children();
  std::unique_lock lock(all.mutex);
  if (all.ending) wait_for_the_end(lock);
  all.ending = true;
  all.idle.wait(lock, [&all] { return all.starting == 0; });
  // Their ids stay reserved: every thread that would release one now waits.
  const std::vector<ProcessId> running = all.ids;
  lock.unlock();
  for (const ProcessId id : running) terminate_process(id);
}

std::error_code make_error_code(ProcessErrc error) noexcept {
  static const ProcessCategory category;
  return {static_cast<int>(error), category};
}

std::string unique_tag() {
  static std::atomic<std::uint64_t> next{0};
  return std::to_string(this_process_id()) + "-" + std::to_string(next.fetch_add(1));
}

}  // namespace qel::platform
