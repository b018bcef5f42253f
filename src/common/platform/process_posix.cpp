// Child processes on POSIX only: posix_spawnp with close-on-exec pipes, one
// poll loop over the pipes and a pidfd, and waitid(WNOWAIT) so that the
// child's id stays reserved (as a zombie) until the Process is destroyed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill, sigset_t and the rest are POSIX's
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): timespec for POSIX's calls
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/platform/child_registry.hpp"
#include "common/platform/env.hpp"
#include "common/platform/os.hpp"
#include "common/platform/process.hpp"

extern char** environ;

namespace qel::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code last_error(int code = errno) { return {code, std::system_category()}; }

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);  // never retried on EINTR: the descriptor is gone either way on Linux
  fd = -1;
}

// Owns a descriptor until it is handed over.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    close_fd(fd_);
    fd_ = other.release();
    return *this;
  }
  ~Fd() { close_fd(fd_); }
  [[nodiscard]] int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Moves `fd` above the standard streams (keeping close-on-exec), so that
// the child's dup2 onto 0, 1 or 2 always makes a fresh, inheritable copy,
// even when this process runs with a standard stream closed.
std::error_code lift(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return last_error();
  fd = Fd(lifted);
  return {};
}

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  if (auto error = lift(pipe.read)) return std::unexpected(error);
  if (auto error = lift(pipe.write)) return std::unexpected(error);
  return pipe;
}

std::error_code set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return last_error();
  return {};
}

// A descriptor that becomes readable when the child exits; -1 where the
// kernel has no pidfd_open, and the poll loop then checks every few ms.
int open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has exited, without reaping it. Fills `exit_code`.
std::expected<bool, std::error_code> peek_exit(pid_t pid, int& exit_code) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (info.si_pid != pid) return false;
  exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

// The child's environment: this process's, less `unset`, plus `set`.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  const auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto& name : options.unset_env) dropped = dropped || named(text, name);
    for (const auto& [name, value] : options.set_env) dropped = dropped || named(text, name);
    if (!dropped) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.set_env) entries.push_back(std::string(name).append("=").append(value));
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Keeps a write to a pipe whose reader has gone from raising SIGPIPE: the
// signal is blocked for this thread only, and a SIGPIPE the write raised is
// consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void raised() noexcept { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

// Reads what `fd` has now into `sink`, at most a few buffers at a time so
// that a writer faster than this loop cannot keep the caller from its
// deadlines. False at end of file.
std::expected<bool, std::error_code> drain(int fd, std::string& sink) {
  char buffer[65536];
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return true;
    } else if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  return true;
}

}  // namespace

std::expected<Process, std::error_code> Process::spawn(const SpawnOptions& options) {
  // Without its exit status nothing about a child can be known, and its id
  // could be reused while a watchdog still means to signal it.
  if (const std::error_code error = children_waitable()) return std::unexpected(error);
  Process process;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
    }
  } cleanup{&actions, &attributes};

  // The child ends of the pipes; closed here once the child has its copies.
  std::vector<Fd> child_ends;
  const auto route = [&](Stream stream, int target, bool child_reads, int& parent_end) -> std::error_code {
    switch (stream) {
      case Stream::Inherit: return {};
      case Stream::Null:
        return last_error(
            posix_spawn_file_actions_addopen(&actions, target, kNullDevice, child_reads ? O_RDONLY : O_WRONLY, 0));
      case Stream::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return pipe.error();
        Fd& child_end = child_reads ? pipe->read : pipe->write;
        Fd& own_end = child_reads ? pipe->write : pipe->read;
        if (auto error = set_non_blocking(own_end.get())) return error;
        if (const int error = posix_spawn_file_actions_adddup2(&actions, child_end.get(), target)) {
          return last_error(error);
        }
        parent_end = own_end.release();
        child_ends.push_back(std::move(child_end));
        return {};
      }
    }
    return {};
  };
  if (auto error = route(options.in, STDIN_FILENO, true, process.in_)) return std::unexpected(error);
  if (auto error = route(options.out, STDOUT_FILENO, false, process.out_)) return std::unexpected(error);
  if (auto error = route(options.err, STDERR_FILENO, false, process.err_)) return std::unexpected(error);

  // The child starts with default signal handling and nothing blocked,
  // whatever this thread has set up.
  // An ignored signal stays ignored across exec: a host program that
  // ignores SIGTERM would otherwise make git ignore the watchdog's gentle
  // termination, and git would die by SIGKILL with its lock files left.
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.detach_terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = 0;
  ChildStart start;
  if (const int error = posix_spawnp(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data())) {
    return std::unexpected(last_error(error));
  }
  start.started(pid);
  process.id_ = pid;
  process.pidfd_ = open_pidfd(pid);
  return process;
}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      exited_(other.exited_),
      reaped_(std::exchange(other.reaped_, true)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    exited_ = other.exited_;
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() noexcept {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (id_ > 0 && !reaped_) {
    // Only a child known to be running is killed: an id that cannot be
    // examined may have been reaped elsewhere and given to another process.
    if (!exited_) {
      int ignored = 0;
      const auto exited = peek_exit(id_, ignored);
      if (exited && !*exited) ::kill(id_, SIGKILL);
    }
    note_child_released(id_);
    while (::waitpid(id_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_fd(pidfd_);
}

std::expected<Output, std::error_code> Process::communicate(std::optional<std::string_view> input,
                                                            std::chrono::milliseconds grace) {
  Output output;
  std::string_view pending = input.value_or(std::string_view{});
  if (pending.empty()) close_fd(in_);
  std::optional<Clock::time_point> deadline;  // set once the child has exited
  constexpr int kPeekMs = 5;                  // exit check interval without a pidfd

  for (;;) {
    if (!exited_) {
      auto exited = peek_exit(id_, output.exit_code);
      if (!exited) return std::unexpected(exited.error());
      if (*exited) {
        exited_ = true;
        // The input is of no use to a child that has ended.
        close_fd(in_);
        deadline = Clock::now() + grace;
      }
    }
    if (exited_ && ((out_ < 0 && err_ < 0) || Clock::now() >= *deadline)) break;

    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    watch(out_, POLLIN);
    watch(err_, POLLIN);
    watch(in_, POLLOUT);
    if (!exited_) watch(pidfd_, POLLIN);

    int timeout = -1;  // until something happens: the pidfd reports the exit
    if (exited_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    } else if (pidfd_ < 0) {
      timeout = kPeekMs;
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    for (nfds_t i = 0; i < count; ++i) {
      const pollfd& entry = fds[i];
      if (entry.revents == 0) continue;
      if (entry.fd == out_ || entry.fd == err_) {
        int& fd = entry.fd == out_ ? out_ : err_;
        auto more = drain(fd, fd == out_ ? output.out : output.err);
        if (!more) return std::unexpected(more.error());
        if (!*more) close_fd(fd);
      } else if (entry.fd == in_) {
        SigpipeGuard guard;
        const ssize_t n = ::write(in_, pending.data(), pending.size());
        if (n >= 0) {
          pending.remove_prefix(static_cast<std::size_t>(n));
          if (pending.empty()) close_fd(in_);
        } else if (errno == EPIPE) {
          // The child stopped reading; its input is of no use any more.
          guard.raised();
          close_fd(in_);
        } else if (errno != EAGAIN && errno != EINTR) {
          close_fd(in_);
        }
      }
    }
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  return output;
}

void Process::terminate_tree() noexcept { terminate_process(id_); }

std::optional<std::filesystem::path> find_program(std::string_view program) {
  const auto executable = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string_view::npos) {
    if (executable(program)) return std::filesystem::path(program);
    return std::nullopt;
  }
  const std::string search = get_env("PATH").value_or("");
  std::string_view rest = search;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::error_code start_detached(const SpawnOptions& options) {
  // "$0" is the program; the shell's `&` leaves it running when the shell
  // ends a moment later.
  SpawnOptions shell{.program = "/bin/sh",
                     .args = {"-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", options.program},
                     .out = Stream::Null,
                     .err = Stream::Null,
                     .unset_env = options.unset_env,
                     .set_env = options.set_env,
                     .detach_terminal = true};
  shell.args.insert(shell.args.end(), options.args.begin(), options.args.end());
  auto child = Process::spawn(shell);
  if (!child) return child.error();
  auto ended = child->communicate(std::nullopt, std::chrono::milliseconds(0));
  if (!ended) return ended.error();
  if (ended->exit_code != 0) return std::make_error_code(std::errc::no_such_process);
  return {};
}

std::error_code children_waitable() noexcept {
  struct sigaction action {};
  if (::sigaction(SIGCHLD, nullptr, &action) != 0) return last_error();
  if (action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0) return ProcessErrc::children_not_waitable;
  return {};
}

ProcessId this_process_id() noexcept { return ::getpid(); }

namespace {

// Whether a process other than `leader` is still alive in the process group
// that `leader` leads. Linux tells through /proc (the fifth field of each
// process's stat); where that cannot be read, the group counts as busy.
bool others_in_group(pid_t leader) noexcept {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool found = false;
  while (!found) {
    // This call's own directory stream: no other thread reads it.
    const dirent* entry = ::readdir(proc);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == leader) continue;
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything but
    // ends at the last parenthesis.
    const char* after_name = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0, group = 0;
    if (after_name != nullptr && std::sscanf(after_name + 1, " %c %ld %ld", &state, &parent, &group) == 3) {
      found = group == leader && state != 'Z';
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

void terminate_process(ProcessId id) noexcept {
  if (id <= 0) return;
  // A child started in a session of its own leads a process group of its
  // own, and the processes it started are in that group: git's transport
  // helpers (git-remote-http, ssh and the shell that runs it), the commands
  // a gc runs. They are ended with it, or they would stay blocked on their
  // socket under init, or go on changing the repository. The group is named
  // by the leader's id, which the caller keeps unreaped, so the signals
  // cannot reach a group that took over the id.
  const bool group = ::getpgid(id) == id;
  const pid_t target = group ? -id : id;
  if (::kill(target, SIGTERM) != 0) return;
  // git removes its lock files on SIGTERM; give it a moment before the
  // hard kill, which it cannot clean up after. A group gets longer, and
  // every member of it that moment: the pack-refs of a gc holds a lock on
  // each reference it prunes, and on a busy machine it may take a while to
  // be scheduled and let go of them.
  const auto give_up = Clock::now() + (group ? kGroupTerminationGrace : kTerminationGrace);
  const auto poll = group ? std::chrono::milliseconds(10) : std::chrono::milliseconds(2);
  bool running = true;
  while (Clock::now() < give_up) {
    int ignored = 0;
    auto exited = peek_exit(id, ignored);
    running = exited ? !*exited : ::kill(id, 0) == 0;
    if (!running && (!group || !others_in_group(id))) return;
    std::this_thread::sleep_for(poll);
  }
  // Whatever is left once the moment is over ends hard; the leader, a
  // zombie by then, is not harmed by the signal.
  ::kill(target, SIGKILL);
}

}  // namespace qel::platform
