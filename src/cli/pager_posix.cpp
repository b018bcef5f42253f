// POSIX: the pager is started with /bin/sh -c (a pager setting may hold
// arguments, as "less -FRX" does) on the reading end of a pipe, into which
// the text is written. The text is kept until the pager has ended, so that
// a pager that failed costs nothing.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigprocmask and sigset_t are POSIX's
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

#include "output.hpp"
#include "pager.hpp"
#include "qel/qel.hpp"
#include "signals.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

// The running pager and the end of the pipe it reads, for the wait of an
// interrupted program.
std::atomic<pid_t> running_pager{-1};
std::atomic<int> pager_input{-1};

// Waits until the pager has ended; its wait status.
int wait_for(pid_t pager) {
  int status = 0;
  while (waitpid(pager, &status, 0) == -1) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// On an interruption (Ctrl+C reaches the pager too, which stays), the
// program ends only once the user has quit the pager.
void wait_for_running_pager() {
  if (const pid_t pager = running_pager.load(); pager != -1) {
    if (const int input = pager_input.exchange(-1); input != -1) close(input);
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

// A pager command and where it was chosen.
struct PagerChoice {
  std::string command;
  std::string chosen_by;  // "QEL_PAGER", "PAGER", or "the default"
};

// The pager command the user chose, "less -FRX" when none; nothing for no
// pager, and when less is not installed (the text is not lost to a shell
// that cannot find it).
std::optional<PagerChoice> pager_command() {
  for (const char* name : {"QEL_PAGER", "PAGER"}) {
    if (const char* value = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe): no thread writes the environment
      const std::string command = value;
      if (command.empty() || command == "cat") return std::nullopt;
      return PagerChoice{command, name};
    }
  }
  if (!on_path("less")) return std::nullopt;
  return PagerChoice{"less -FRX", "the default"};
}

// In the child, between fork and exec: only async-signal-safe calls. The
// pager gets the signals the program blocks (signals.hpp) and SIGPIPE as
// usual.
[[noreturn]] void exec_pager(int input, const std::string& command) {
  sigset_t none;
  sigemptyset(&none);
  // The forked child has one thread: changing the process's signal state is
  // safe here.
  sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe)
  (void)signal(SIGPIPE, SIG_DFL);            // NOLINT(concurrency-mt-unsafe)
  if (dup2(input, STDIN_FILENO) == -1) _exit(127);
  if (input != STDIN_FILENO) close(input);
  execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Writes `text` to `fd` until all is written or the reader has gone.
void write_until_gone(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE: the pager was quit
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Why the pager's wait status `status` means it failed the user; nothing
// when it ended well, or was ended by a signal (the user's Ctrl+C).
std::optional<std::string> failure(int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return std::nullopt;
  // The shell's own words for a command it cannot find or run.
  if (WEXITSTATUS(status) == 127) return "was not found";
  if (WEXITSTATUS(status) == 126) return "could not be run";
  return "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Runs the pager on `text`; the wait status it ended with, or nothing when
// it could not be started at all.
std::optional<int> run_pager(const std::string& command, std::string_view text) {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) return std::nullopt;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[1]);
    exec_pager(ends[0], command);
  }
  close(ends[0]);
  if (child == -1) {
    close(ends[1]);
    return std::nullopt;
  }
  // A pager quit early makes the next write fail with EPIPE instead of
  // ending the program.
  (void)signal(SIGPIPE, SIG_IGN);
  running_pager.store(child);
  pager_input.store(ends[1]);
  before_ending_by_signal(wait_for_running_pager);
  write_until_gone(ends[1], text);
  if (const int input = pager_input.exchange(-1); input != -1) close(input);  // the pager sees the end of its input
  const int status = wait_for(child);
  running_pager.store(-1);
  return status;
}

}  // namespace

void show_paged(std::string_view text, bool wanted) {
  const std::optional<PagerChoice> pager = wanted && is_terminal(StdStream::Out) ? pager_command() : std::nullopt;
  if (!pager) {
    std::cout << text;
    return;
  }
  const std::optional<int> status = run_pager(pager->command, text);
  const std::optional<std::string> failed = status ? failure(*status) : "could not be started";
  if (!failed) return;
  report_error("the pager " + quote(pager->command) + " (" + pager->chosen_by + ") " + *failed +
               "; the text follows without it");
  std::cout << text;
}

}  // namespace qel::cli
