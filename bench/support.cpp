#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>

#include "common/platform/env.hpp"
#include "common/platform/file.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"

extern char** environ;

namespace qel::bench {

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double>& values) { return values.empty() ? 0 : *std::ranges::max_element(values); }

void stop(const std::string& message) { throw Stopped(message); }

void progress(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

fs::path find_on_path(std::string_view name) {
  const std::string search = platform::get_env("PATH").value_or("");
  std::size_t start = 0;
  while (start < search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const fs::path candidate = fs::path(search.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  stop(std::string(name) + " is not on PATH");
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& args) {
  auto child = platform::Process::spawn({.program = program, .args = args});
  if (!child) stop("cannot start " + program + ": " + child.error().message());
  auto output = child->communicate(std::nullopt, std::chrono::seconds(1));
  if (!output) stop("waiting for " + program + " failed: " + output.error().message());
  return {output->exit_code, std::move(output->out), std::move(output->err)};
}

namespace {

// The exit status of a child that ended with `status` (from waitpid).
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for `pid`, retrying when a signal interrupts. Result: its exit
// status, -1 when there is no such child.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_status(status);
}

}  // namespace

int spawn_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  return reap(pid);
}

double run_timed_bash(const fs::path& script, const std::vector<std::string>& args) {
  std::vector<std::string> full{script.string()};
  full.insert(full.end(), args.begin(), args.end());
  const ChildRun run = run_child("bash", full);
  const std::string_view out = platform::trim(run.out);
  const std::size_t newline = out.find_last_of('\n');
  const std::string_view last = newline == std::string_view::npos ? out : out.substr(newline + 1);
  double micros = 0;
  const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), micros);
  if (run.status != 0 || error != std::errc() || end != last.data() + last.size()) {
    stop("a bash script failed (status " + std::to_string(run.status) + "): " + run.err);
  }
  return micros;
}

ChildGroup::~ChildGroup() {
  for (const pid_t pid : running_) ::kill(pid, SIGKILL);
  for (const pid_t pid : running_) (void)reap(pid);
}

void ChildGroup::start(const std::function<int()>& work) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) stop(std::string("fork failed: ") + std::strerror(errno));
  if (pid > 0) {
    running_.push_back(pid);
    return;
  }
  // The benchmark may have ended between the fork and the request.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) std::_Exit(2);
  int status = 2;
  try {
    status = work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qel_bench: in a child: %s\n", error.what());
  }
  std::_Exit(status);
}

std::vector<int> ChildGroup::wait_all() {
  std::vector<int> statuses;
  for (const pid_t pid : running_) statuses.push_back(reap(pid));
  running_.clear();
  return statuses;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

void write_text(const fs::path& path, std::string_view content) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (!error) error = platform::write_file(path, content);
  if (error) stop("writing " + path.string() + " failed: " + error.message());
}

void set_variable(const std::string& name, const std::string& value) {
  if (auto error = platform::set_env(name, value)) stop("setting " + name + " failed: " + error.message());
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (auto previous = platform::get_env(name_)) previous_ = *previous;
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { (void)(previous_ ? platform::set_env(name_, *previous_) : platform::unset_env(name_)); }

ScratchDir::ScratchDir() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("qel-bench-" + std::to_string(entropy()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
  }
  stop("cannot create a directory in " + fs::temp_directory_path().string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

double cpu_seconds() {
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

}  // namespace qel::bench
