// Child processes: start a program found on PATH with an argument vector,
// feed its standard input, collect its standard output and standard error,
// wait for it, and terminate it with what it started, or any process by id.
//
//   platform::SpawnOptions options{.program = "git", .args = {"--version"}};
//   auto child = platform::Process::spawn(options);
//   if (child) { auto out = child->communicate(std::nullopt, 100ms); }
//
// The rules every implementation keeps:
// - pipe ends are never inherited by any child other than the one they were
//   made for (close-on-exec / handle lists), so concurrent spawns do not leak
//   into each other;
// - standard output and standard error are drained at the same time, and
//   input is written while they drain, so no pipe can fill up and deadlock;
// - once the child has ended, whatever is left in the pipes is read for at
//   most a grace period: a grandchild that inherited the pipes cannot hold
//   the caller;
// - `communicate` observes the exit without releasing the process id, which
//   stays reserved until the Process is destroyed, so `terminate_process` on
//   a live Process never reaches an unrelated, recycled id;
// - nothing process-wide is changed (no signal handlers, no chdir, no
//   environment edits), and EINTR is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel::platform {

#ifdef _WIN32
using ProcessId = std::uint32_t;
#else
using ProcessId = int;
#endif

// Where one of the child's standard streams goes.
enum class Stream {
  Null,     // the null device: reads see end of input, writes vanish
  Pipe,     // a pipe to this process (input written / output captured)
  Inherit,  // this process's own stream
};

struct SpawnOptions {
  std::string program;            // looked up on PATH
  std::vector<std::string> args;  // passed after the program name, one each
  Stream in = Stream::Null;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  // Variables removed from, then set in, the child's copy of this process's
  // environment. The process's own environment is never touched.
  std::vector<std::string> unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;
  // POSIX: start the child in a new session, without a controlling
  // terminal, so nothing it runs can prompt on the user's terminal. The
  // child then leads a process group of its own (see terminate_process).
  // Windows children never get a console window (CREATE_NO_WINDOW) anyway.
  bool detach_terminal = false;
};

struct Output {
  int exit_code = 0;  // a child ended by a signal reports 128 + signal
  std::string out;    // captured standard output bytes (empty unless piped)
  std::string err;    // captured standard error bytes (empty unless piped)
};

class Process {
 public:
  // Starts the child. On Windows it runs in a job object of its own, joined
  // before its first instruction, which every process it starts belongs to
  // as well, without a way to break away from it. Errors: the program was
  // not found, is not executable, or the system refused to create the
  // process, its pipes or (Windows) its job; and (POSIX)
  // ProcessErrc::children_not_waitable when this process ignores SIGCHLD
  // (then no child is started).
  [[nodiscard]] static std::expected<Process, std::error_code> spawn(const SpawnOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills a child that is still running and releases it, so no process or
  // descriptor outlives its Process. On Windows, closing the job also ends
  // every process the child left running.
  ~Process();

  [[nodiscard]] ProcessId id() const noexcept { return id_; }

  // Writes `input` to the child's standard input (when it is a pipe) and
  // closes it, reads standard output and standard error until both end, and
  // waits until the child has exited. Output still arriving after the exit is
  // read for at most `grace`; then the pipes are closed. The process id stays
  // reserved until the Process is destroyed. A failed write of the input is
  // ignored. Errors: waiting or reading failed.
  [[nodiscard]] std::expected<Output, std::error_code> communicate(std::optional<std::string_view> input,
                                                                   std::chrono::milliseconds grace);

  // Terminates the child and, where the platform can reach them, the
  // processes it started, so that none of them keeps running (and keeps
  // git's lock files) after a time limit. May be called from another thread
  // while `communicate` runs, as a watchdog does; nothing is reported.
  // Windows: every process of the child's job object, with exit code 1 (see
  // `spawn`). POSIX: the child alone, as `terminate_process` ends it.
  void terminate_tree() noexcept;

 private:
  Process() = default;
  void release() noexcept;

  ProcessId id_{};
#ifdef _WIN32
  void* handle_ = nullptr;  // process handle, kept open so the id stays reserved
  void* job_ = nullptr;     // the job object the child and all it starts run in
  void* in_ = nullptr;
  void* out_ = nullptr;
  void* err_ = nullptr;
#else
  int pidfd_ = -1;  // readable once the child has exited (-1 when unsupported)
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
#endif
};

// Failures of child-process handling that have no system error of their own.
enum class ProcessErrc {
  // SIGCHLD is ignored (SIG_IGN or SA_NOCLDWAIT) in this process: the system
  // discards children's exit statuses and frees their ids at once.
  children_not_waitable = 1,
};
[[nodiscard]] std::error_code make_error_code(ProcessErrc error) noexcept;

// Whether this process can wait for its children and keep their ids
// reserved until then. POSIX: not when the host program ignores SIGCHLD;
// Windows: always. The error says why not.
[[nodiscard]] std::error_code children_waitable() noexcept;

// Ends every child that a Process of this program has started and not yet
// released, as terminate_process ends it (POSIX: a child with
// `detach_terminal` with its whole process group), for a program that is
// about to end on a signal. From then on every thread that starts or
// releases a child waits for the end, so no run of an ended child is taken
// for a failure of its own. Takes a lock: call it from a thread that took
// the signal (sigwait), never from a signal handler. A second call waits.
void end_children_for_exit() noexcept;

// Where `program` is: a name with a directory part as it is, any other in
// the directories of PATH, in order; on Windows a name without an
// extension gets ".exe". Nothing when there is no such executable file.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view program);

// Starts `options.program` (found on PATH; better an absolute path) with
// `options.args` and its environment changes, to run on after this process
// has ended: in a session of its own, its standard streams on the null
// device, no descriptor or handle of this process but what the system
// gives every child, and not a child this process must wait for or can
// end. POSIX: a shell starts it in the background and exits at once (that
// shell is waited for here), so the program's parent becomes the system's
// reaper. Windows: a detached process outside this process's job object
// where the job allows it. Errors: POSIX, the shell could not be run (a
// program that cannot be started is only seen by the shell); Windows, the
// program was not found or could not be created.
[[nodiscard]] std::error_code start_detached(const SpawnOptions& options);

// The id of this process.
[[nodiscard]] ProcessId this_process_id() noexcept;

// A text that no other call, in this or any other running process, returns:
// this process's id, a dash and a number this process has not used before
// ("1234-7"). For names of temporary files and directories.
[[nodiscard]] std::string unique_tag();

// How long a POSIX child has between SIGTERM and SIGKILL when
// terminate_process ends it alone, and when it ends the child's process
// group (whose members may hold locks they need a while to let go of).
inline constexpr std::chrono::milliseconds kTerminationGrace{100};
inline constexpr std::chrono::milliseconds kGroupTerminationGrace{2000};

// Terminates the process with the given id, a child of this process that
// has not been reaped. Windows: TerminateProcess with exit code 1. POSIX:
// SIGTERM, so that git can remove its lock files, then SIGKILL when the
// process has not ended within kTerminationGrace. A POSIX child started
// with `detach_terminal` leads a process group of its own, and the whole
// group is ended: SIGTERM to all of it, and SIGKILL to what is left once the
// child has ended and kGroupTerminationGrace is over, or earlier once every
// member has ended. Other children are ended alone, not the processes they
// started. A process that cannot be reached (already ended, access refused)
// is left alone; nothing is reported.
void terminate_process(ProcessId id) noexcept;

}  // namespace qel::platform

template <>
struct std::is_error_code_enum<qel::platform::ProcessErrc> : std::true_type {};
