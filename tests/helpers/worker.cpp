// A small program that the tests start several times at once, so that
// separate processes work on one home the way several agents do. It uses
// the library through its public headers only; QEL_HOME names the home.
//
//   qel_test_worker save COUNT TAG          saves the sync settings COUNT times
//   qel_test_worker commits AGENT COUNT TAG writes and commits COUNT files
//
// `commits` prints one line per commit, "ok <file>" or "failed <file>:
// <error>", so the test can check that every commit reported as made is on
// the agent's branch. The exit status is 0 when every step succeeded.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "qel/home.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"

namespace {

int save(unsigned count, const std::string& tag) {
  int status = 0;
  for (unsigned i = 0; i < count; ++i) {
    qel::SyncSettings settings = qel::load_sync_settings();
    settings.state = qel::SyncState::Enabled;
    settings.remote_url = tag + "-" + std::to_string(i);
    if (const std::error_code error = qel::save_sync_settings(settings)) {
      std::printf("failed save %u: %s\n", i, error.message().c_str());
      status = 1;
    }
  }
  return status;
}

int commits(const std::string& agent, unsigned count, const std::string& tag) {
  int status = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::string file = tag + "-" + std::to_string(i) + ".md";
    const auto worktree = qel::ensure_agent_worktree(agent);
    if (!worktree) {
      std::printf("failed %s: %s\n", file.c_str(), qel::debug_string(worktree.error()).c_str());
      status = 1;
      continue;
    }
    std::ofstream(*worktree / file) << tag << " " << i << "\n";
    const auto done = qel::commit_agent_payload(agent, {file}, "payload " + file);
    if (done) {
      std::printf("ok %s\n", file.c_str());
    } else {
      std::printf("failed %s: %s\n", file.c_str(), qel::debug_string(done.error()).c_str());
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "save") return save(static_cast<unsigned>(std::stoul(args[1])), args[2]);
    if (args.size() == 4 && args[0] == "commits") {
      return commits(args[1], static_cast<unsigned>(std::stoul(args[2])), args[3]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qel_test_worker: %s\n", error.what());
    return 2;
  }
  std::fprintf(stderr, "usage: qel_test_worker save COUNT TAG | commits AGENT COUNT TAG\n");
  return 2;
}
