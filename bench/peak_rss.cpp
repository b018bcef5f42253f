#include "peak_rss.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <string>
#include <string_view>

#include "common/platform/file.hpp"

namespace qel::bench {
namespace {

// The "VmHWM:" line of /proc/<pid>/status, in KiB.
std::optional<long> high_water_mark(pid_t pid) {
  auto status = platform::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  constexpr std::string_view kKey = "\nVmHWM:";
  const std::size_t at = status->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  return std::stol(status->substr(at + kKey.size()));
}

// ptrace takes its data argument as a pointer.
void* as_data(long value) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(value)); }

pid_t wait_for(pid_t pid, int& status) {
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return waited;
}

// In the forked child: becomes traceable, drops its output and becomes the
// program. Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_traced(const char* program) {
  ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execv(program, argv);
  ::_exit(127);
}

}  // namespace

std::optional<PeakRss> measure_peak_rss(const std::filesystem::path& program) {
  const std::string path = program.string();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) become_traced(path.c_str());

  int status = 0;
  // The first stop is the SIGTRAP of the exec.
  if (wait_for(pid, status) != pid || !WIFSTOPPED(status)) return std::nullopt;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, as_data(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);

  std::optional<PeakRss> peak;
  for (;;) {
    if (wait_for(pid, status) != pid) return std::nullopt;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int forwarded = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      unsigned long exit_status = 0;
      ::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &exit_status);
      if (auto kib = high_water_mark(pid)) {
        peak = PeakRss{*kib, WIFEXITED(static_cast<int>(exit_status)) ? WEXITSTATUS(static_cast<int>(exit_status))
                                                                          : 128 + WTERMSIG(static_cast<int>(exit_status))};
      }
    } else {
      // A signal on its way to the program (SIGCHLD from git, say): deliver it.
      forwarded = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, as_data(forwarded));
  }
  return peak;
}

}  // namespace qel::bench
