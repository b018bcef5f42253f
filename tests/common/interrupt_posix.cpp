// Interruptions on POSIX: SIGINT and SIGTERM are blocked in this thread (and
// so in the threads it starts afterwards) and taken by a thread of their own
// with sigtimedwait, where removing a directory is safe, unlike in a signal
// handler. Children start with an empty signal mask, so git is interrupted
// as usual.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/interrupt.hpp"

namespace qel::test {

struct RemoveOnInterrupt::Watch {
  std::filesystem::path dir;
  sigset_t signals{};
  sigset_t previous{};
  std::atomic<bool> done{false};
  std::thread thread;

  void run() {
    const timespec tick{0, 50'000'000};  // how soon the watch notices it is done
    while (!done) {
      const int signal = sigtimedwait(&signals, nullptr, &tick);
      if (signal < 0) continue;  // EAGAIN (no signal yet) or EINTR
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      // End as the signal would have ended the program.
      ::signal(signal, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      raise(signal);
    }
  }
};

RemoveOnInterrupt::RemoveOnInterrupt(std::filesystem::path dir) : watch_(std::make_unique<Watch>()) {
  watch_->dir = std::move(dir);
  sigemptyset(&watch_->signals);
  sigaddset(&watch_->signals, SIGINT);
  sigaddset(&watch_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &watch_->signals, &watch_->previous);
  watch_->thread = std::thread(&Watch::run, watch_.get());
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  watch_->done = true;
  watch_->thread.join();
  pthread_sigmask(SIG_SETMASK, &watch_->previous, nullptr);
}

}  // namespace qel::test
