// POSIX: the pager is started with /bin/sh -c (a pager setting may hold
// arguments, as "less -FRX" does) on the reading end of a pipe that then
// takes standard output's place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "pager.hpp"
#include "signals.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

// The running pager, for the wait of an interrupted program.
std::atomic<pid_t> running_pager{-1};

// Waits until the pager has ended.
void wait_for(pid_t pager) {
  while (waitpid(pager, nullptr, 0) == -1 && errno == EINTR) {
  }
}

// On an interruption (Ctrl+C reaches the pager too, which stays), the
// program ends only once the user has quit the pager.
void wait_for_running_pager() {
  if (const pid_t pager = running_pager.load(); pager != -1) {
    close(STDOUT_FILENO);
    wait_for(pager);
  }
}

// Whether an executable `name` is in a directory of PATH.
bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): no thread writes the environment
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::string dir(rest.substr(0, end));
    if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// The pager command the user chose, "less -FRX" when none; nothing for no
// pager, and when less is not installed (the text is not lost to a shell
// that cannot find it).
std::optional<std::string> pager_command() {
  for (const char* name : {"QEL_PAGER", "PAGER"}) {
    if (const char* value = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe): no thread writes the environment
      const std::string command = value;
      if (command.empty() || command == "cat") return std::nullopt;
      return command;
    }
  }
  if (!on_path("less")) return std::nullopt;
  return "less -FRX";
}

// In the child, between fork and exec: only async-signal-safe calls. The
// pager gets the signals the program blocks (signals.hpp) and SIGPIPE as
// usual.
[[noreturn]] void exec_pager(int input, const std::string& command) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(input, STDIN_FILENO) == -1) _exit(127);
  if (input != STDIN_FILENO) close(input);
  execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

Paging::Paging(bool wanted) {
  if (!wanted || !is_terminal(StdStream::Out)) return;
  const std::optional<std::string> command = pager_command();
  if (!command) return;
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) return;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[1]);
    exec_pager(ends[0], *command);
  }
  close(ends[0]);
  if (child == -1 || dup2(ends[1], STDOUT_FILENO) == -1) {
    close(ends[1]);
    if (child != -1) waitpid(child, nullptr, 0);
    return;
  }
  close(ends[1]);
  // A pager quit early makes the next write fail with EPIPE instead of
  // ending the program.
  signal(SIGPIPE, SIG_IGN);
  pager_ = child;
  running_pager.store(child);
  before_ending_by_signal(wait_for_running_pager);
}

Paging::~Paging() {
  if (pager_ == -1) return;
  std::cout.flush();
  close(STDOUT_FILENO);  // the pager sees the end of its input
  wait_for(static_cast<pid_t>(pager_));
  running_pager.store(-1);
}

}  // namespace qel::cli
