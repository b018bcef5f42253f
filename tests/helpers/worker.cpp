// A small program that the tests start several times at once, so that
// separate processes work on one home the way several agents do. It uses
// the library through its public headers only; QEL_HOME names the home.
//
//   qel_test_worker save COUNT TAG          saves the sync settings COUNT times
//   qel_test_worker commits AGENT COUNT TAG writes and commits COUNT files
//   qel_test_worker rewrites AGENT COUNT TAG FILE
//                                           writes FILE and commits it, COUNT times
//   qel_test_worker held AGENT COUNT TAG FILE
//                                           the same, holding the agent's worktree
//                                           from each write to its commit
//   qel_test_worker appends AGENT FILE LINES EVERY
//                                           appends LINES lines to FILE through one
//                                           descriptor, committing FILE after every
//                                           EVERY lines
//   qel_test_worker worktrees AGENT...      asks for each agent's worktree
//   qel_test_worker sync AGENT              syncs the agent now, back-off or not
//   qel_test_worker sync --background       runs the home's background sync, as `qel` does
//   qel_test_worker commit AGENT FILE MESSAGE  adds MESSAGE as a line to FILE and commits it
//
// `commits` prints one line per commit, "ok <file>" or "failed <file>:
// <error>", so the test can check that every commit reported as made is on
// the agent's branch; `rewrites`, `held` and `appends` one line per commit,
// "ok <message>" or "failed <message>: <error>", where the message of
// `rewrites` and `held` is "payload TAG-I" and FILE holds "TAG I";
// `worktrees` one line per agent, "ok <agent>" or "failed <agent>:
// <error>"; `sync` the outcome ("synced", "failed: ..."); `commit` nothing,
// as an agent tool that commits through the library (its sync's outcome
// goes to the record), or the error.
// The exit status is 0 when every step succeeded.
#include <chrono>
#include <cstdio>
#include <expected>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "qel/home.hpp"
#include "qel/sync.hpp"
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

// Prints the outcome of the commit with `message`; whether it succeeded.
bool report(const std::string& message, const std::expected<void, qel::TrackedError>& done) {
  if (done) {
    std::printf("ok %s\n", message.c_str());
  } else {
    std::printf("failed %s: %s\n", message.c_str(), qel::debug_string(done.error()).c_str());
  }
  std::fflush(stdout);
  return done.has_value();
}

int rewrites(const std::string& agent, unsigned count, const std::string& tag, const std::string& file, bool held) {
  int status = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::string message = "payload " + tag + "-" + std::to_string(i);
    const std::string content = tag + " " + std::to_string(i) + "\n";
    std::expected<void, qel::TrackedError> done;
    if (held) {
      auto hold = qel::hold_agent_worktree(agent, std::chrono::seconds(60));
      if (hold) {
        std::ofstream(hold->path() / file) << content;
        done = std::move(*hold).commit({file}, message);
      } else {
        done = std::unexpected(hold.error());
      }
    } else if (const auto worktree = qel::ensure_agent_worktree(agent)) {
      std::ofstream(*worktree / file) << content;
      done = qel::commit_agent_payload(agent, {file}, message);
    } else {
      done = std::unexpected(worktree.error());
    }
    if (!report(message, done)) status = 1;
  }
  return status;
}

int appends(const std::string& agent, const std::string& file, unsigned lines, unsigned every) {
  const auto worktree = qel::ensure_agent_worktree(agent);
  if (!worktree) return report("open " + file, std::unexpected(worktree.error())) ? 0 : 1;
  std::FILE* log = std::fopen((*worktree / file).c_str(), "a");
  if (log == nullptr) return 1;
  int status = 0;
  for (unsigned i = 1; i <= lines; ++i) {
    std::fprintf(log, "line %u\n", i);
    std::fflush(log);
    if (i % every == 0 && !report("log " + std::to_string(i), qel::commit_agent_payload(agent, {file}, "log"))) {
      status = 1;
    }
  }
  std::fclose(log);
  return status;
}

int worktrees(const std::vector<std::string>& agents) {
  int status = 0;
  for (const std::string& agent : agents) {
    if (const auto worktree = qel::ensure_agent_worktree(agent)) {
      std::printf("ok %s\n", agent.c_str());
    } else {
      std::printf("failed %s: %s\n", agent.c_str(), qel::debug_string(worktree.error()).c_str());
      status = 1;
    }
  }
  return status;
}

int sync(const std::string& agent) {
  const auto report = qel::sync_agent(agent, qel::BackOff::Ignore);
  if (!report) {
    std::printf("error: %s\n", qel::debug_string(report.error()).c_str());
    return 1;
  }
  const std::string_view result = qel::to_string(report->result);
  std::printf("%.*s: %s\n", static_cast<int>(result.size()), result.data(), report->reason.value_or("").c_str());
  return report->result == qel::SyncRunResult::Synced ? 0 : 1;
}

int commit(const std::string& agent, const std::string& file, const std::string& message) {
  const auto worktree = qel::ensure_agent_worktree(agent);
  if (!worktree) {
    std::printf("failed: %s\n", qel::debug_string(worktree.error()).c_str());
    return 1;
  }
  std::ofstream(*worktree / file, std::ios::app) << message << "\n";
  if (const auto done = qel::commit_agent_payload(agent, {file}, message); !done) {
    std::printf("failed: %s\n", qel::debug_string(done.error()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "save") return save(static_cast<unsigned>(std::stoul(args[1])), args[2]);
    if (args.size() == 4 && args[0] == "commits") {
      return commits(args[1], static_cast<unsigned>(std::stoul(args[2])), args[3]);
    }
    if (args.size() == 5 && (args[0] == "rewrites" || args[0] == "held")) {
      return rewrites(args[1], static_cast<unsigned>(std::stoul(args[2])), args[3], args[4], args[0] == "held");
    }
    if (args.size() == 5 && args[0] == "appends") {
      return appends(args[1], args[2], static_cast<unsigned>(std::stoul(args[3])),
                     static_cast<unsigned>(std::stoul(args[4])));
    }
    if (args.size() >= 2 && args[0] == "worktrees") return worktrees({args.begin() + 1, args.end()});
    if (args.size() == 2 && args[0] == "sync" && args[1] == "--background") {
      qel::run_background_sync();
      return 0;
    }
    if (args.size() == 2 && args[0] == "sync") return sync(args[1]);
    if (args.size() == 4 && args[0] == "commit") return commit(args[1], args[2], args[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qel_test_worker: %s\n", error.what());
    return 2;
  }
  std::fprintf(stderr,
               "usage: qel_test_worker save COUNT TAG | commits AGENT COUNT TAG | rewrites AGENT COUNT TAG FILE | "
               "held AGENT COUNT TAG FILE | appends AGENT FILE LINES EVERY | worktrees AGENT... | sync AGENT | "
               "sync --background | "
               "commit AGENT FILE MESSAGE\n");
  return 2;
}
