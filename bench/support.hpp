// What every measurement of the benchmark needs: a clock, medians, child
// processes started outside the library (to compare against, or to set a
// scene up, forked ones that run a part of the benchmark), the directory the
// runs work in, and a way to stop with a message when the scene cannot be
// set up. POSIX only, like the figures; forked children need Linux.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Microseconds since `start`.
[[nodiscard]] double micros_since(Clock::time_point start);

// CPU seconds of this process and of its children that have been waited
// for (with what they waited for in turn).
[[nodiscard]] double cpu_seconds();

[[nodiscard]] double median(std::vector<double> values);
[[nodiscard]] double maximum(const std::vector<double>& values);

// Something the benchmark needs could not be set up; main reports it and
// ends with status 2, after the scratch directories are removed.
class Stopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void stop(const std::string& message);

// One line of progress on standard error, so that standard output holds
// only the figures.
void progress(const std::string& line);

// The absolute path of `name` found on PATH; stops when there is none.
[[nodiscard]] fs::path find_on_path(std::string_view name);

struct ChildRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `program` (looked up on PATH) with `args` to its end, standard input
// at end of file, both outputs captured. Stops when it cannot be started.
[[nodiscard]] ChildRun run_child(const std::string& program, const std::vector<std::string>& args);

// The baseline every runner is measured against: posix_spawnp, then
// waitpid; no pipes (standard output and error go to the null device), no
// watchdog, no environment edits. Result: the exit status, -1 when the
// program could not be started.
int spawn_and_wait(const std::vector<std::string>& argv);

// Runs the bash script at `script`, the arguments after it as $1, $2 ...;
// the script prints the microseconds it measured itself as its last line.
// Stops when bash fails or prints no number.
[[nodiscard]] double run_timed_bash(const fs::path& script, const std::vector<std::string>& args);

// The shell lines that start and end a script's own clock ($EPOCHREALTIME,
// so bash's start-up is not counted) and print the microseconds between.
inline constexpr std::string_view kBashClockStart = "start=$EPOCHREALTIME\n";
inline constexpr std::string_view kBashClockEnd =
    "end=$EPOCHREALTIME\n"
    "echo $(( ${end/[.,]/} - ${start/[.,]/} ))\n";

// Children forked from this process, each running a function of the
// benchmark (which may replace itself with another program). None outlives
// the benchmark: releasing the group kills and reaps every child still
// running (the benchmark stopped early), and the system kills each one when
// the benchmark's process ends first (PR_SET_PDEATHSIG), killed outright
// included. Fork only while this process runs no other thread.
class ChildGroup {
 public:
  ChildGroup() = default;
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup();

  // Forks a child that runs `work` and exits with its result (2 when it
  // threw), without unwinding this process's stack: the scratch directories
  // stay. Stops when fork fails.
  void start(const std::function<int()>& work);
  // Waits for every child to end. Result: their exit statuses in the order
  // they were started, 128 + the signal for one that was killed.
  [[nodiscard]] std::vector<int> wait_all();

 private:
  std::vector<pid_t> running_;
};

// How many descriptors this process has open (entries of /proc/self/fd).
[[nodiscard]] std::size_t open_descriptors();

// Writes `content` to `path`, creating its directories; stops on failure.
void write_text(const fs::path& path, std::string_view content);

// Sets an environment variable of this process until released, then puts
// back the value it had (or removes it). Only while no other thread runs.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets an environment variable of this process; stops on failure.
void set_variable(const std::string& name, const std::string& value);

// A new directory under the system's temporary directory, removed with
// everything in it when released.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
};

}  // namespace qel::bench
