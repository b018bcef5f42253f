#include "stalled_remote.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/platform/text.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

constexpr std::string_view kAgent = "stalled";

// A listener on 127.0.0.1 that never reads or writes: the kernel completes
// each connection, and the client waits for an answer that never comes.
class BlackHole {
 public:
  BlackHole() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 64) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      stop("the black hole could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  ~BlackHole() { ::close(socket_); }
  [[nodiscard]] int port() const noexcept { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

double timed_commit(const fs::path& worktree, int commit) {
  write_text(worktree / "notes.md", "note " + std::to_string(commit) + "\n");
  const auto start = Clock::now();
  const auto committed = commit_agent_payload(kAgent, {"notes.md"}, "note " + std::to_string(commit));
  const double ms = micros_since(start) / 1000;
  if (!committed) stop("the payload commit failed: " + debug_string(committed.error()));
  return ms;
}

// Lets the next sync run at once: no back-off from the one before.
void lift_back_off() {
  SyncSettings settings = load_sync_settings();
  settings.next_retry_after_ts.reset();
  if (auto error = save_sync_settings(settings)) stop("saving the sync settings failed: " + error.message());
}

}  // namespace

StalledRemoteFigures measure_stalled_remote(const fs::path& scratch, int commits, const fs::path& program) {
  StalledRemoteFigures figures;
  const BlackHole hole;
  prepare_synced_home(scratch / "stalled-remote");
  // Made while the remote answers: a new worktree asks the remote for the
  // agent's branch first.
  const fs::path worktree = agent_worktree(kAgent);
  SyncSettings settings = load_sync_settings();
  settings.remote_url = "http://127.0.0.1:" + std::to_string(hole.port()) + "/agents.git";
  if (auto error = save_sync_settings(settings)) stop("saving the sync settings failed: " + error.message());

  progress("stalled remote: a commit that waits for its sync");
  figures.waiting_ms = timed_commit(worktree, 0);

  progress("stalled remote: " + std::to_string(commits) + " commits with the sync in the background");
  lift_back_off();
  const ScopedEnv sync_program("QEL_SYNC_PROGRAM", program.string());
  if (auto error = save_background_sync(true)) stop("turning the background sync on failed: " + error.message());
  for (int commit = 1; commit <= commits; ++commit) figures.background_ms.push_back(timed_commit(worktree, commit));
  // The background sync gives up on the remote too; the scratch directory
  // goes once it has.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (background_sync_status().running && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto error = save_background_sync(false)) stop("turning the background sync off failed: " + error.message());
  return figures;
}

}  // namespace qel::bench
