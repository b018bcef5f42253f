#include "run_marker.hpp"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

namespace qel::test {
namespace {

std::string unique_value() {
  std::random_device entropy;
  return std::to_string(::getpid()) + "-" + std::to_string(entropy()) + "-" + std::to_string(entropy());
}

// The command line of a process, its arguments joined by spaces.
std::string command_line(const fs::path& process) {
  std::string line = read_text(process / "cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

bool carries(const fs::path& process, const std::string& mark) {
  // Entries end with a NUL byte each; the mark must be a whole entry.
  const std::string environment = '\0' + read_text(process / "environ") + '\0';
  return environment.find('\0' + mark + '\0') != std::string::npos;
}

}  // namespace

RunMarker::RunMarker()
    : mark_(std::string(kRunMarkVariable) + "=" + unique_value()),
      variable_(kRunMarkVariable, mark_.substr(mark_.find('=') + 1)) {}

std::vector<std::string> RunMarker::alive() const {
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended meanwhile reads as "<missing>" and is skipped.
    if (carries(entry.path(), mark_)) found.push_back(pid + ": " + command_line(entry.path()));
  }
  return found;
}

std::vector<std::string> RunMarker::left_after(std::chrono::milliseconds grace) const {
  const auto give_up = std::chrono::steady_clock::now() + grace;
  std::vector<std::string> left = alive();
  while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = alive();
  }
  return left;
}

}  // namespace qel::test
