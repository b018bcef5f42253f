// POSIX: the signals are blocked in every thread and taken by one thread of
// their own with sigwait, where ending git (which takes a lock) is safe,
// unlike in a signal handler. Children start with an empty signal mask, so
// git is interrupted as usual. A signal the program was started with
// ignored (nohup) stays ignored.
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigwait and pthread_sigmask are POSIX's

#include <atomic>
#include <cstdlib>
#include <thread>

#include "qel/git_runs.hpp"
#include "signals.hpp"

namespace qel::cli {
namespace {

std::atomic<void (*)()> last_wish{nullptr};

sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

void end_on_signal(sigset_t signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  end_git_runs();
  if (void (*const wish)() = last_wish.load()) wish();
  // The program ends as the signal would have ended it.
  (void)::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  (void)raise(signal);
  std::_Exit(128 + signal);  // not reached: the signal's default action ends the program
}

}  // namespace

void end_git_on_signals() {
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(end_on_signal, signals).detach();
}

void before_ending_by_signal(void (*wish)()) { last_wish.store(wish); }

}  // namespace qel::cli
