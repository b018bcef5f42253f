// Git servers that a test starts on 127.0.0.1 and stops when it releases
// them: git daemon (receive-pack enabled), smart HTTP (git http-backend as
// CGI under lighttpd, one area open and one behind HTTP basic
// authentication), sshd with its own configuration, host key and authorized
// key, and a black hole that takes connections and never answers. The
// daemon and the HTTP server serve the bare repositories under one
// directory, sshd any repository by its absolute path. Each listens on a
// port that was free, and keeps its configuration and log in a temporary
// directory of its own: nothing of the machine's own server or ssh
// configuration is read or changed, and no system service is started. A
// server runs in a process group of its own, without the run mark
// (run_marker.hpp). One that cannot start throws ServerFailure with its log,
// which fails the test.
//
//   GitDaemon daemon(root);
//   make_served_repository(root, "agents.git");
//   git_ok(dir, {"push", git_daemon_url(daemon.port(), "agents.git"), "main"});
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/process.hpp"
#include "support.hpp"

namespace qel::test {

class ServerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A TCP port on 127.0.0.1 that nothing was bound to at the time of the call.
[[nodiscard]] std::uint16_t unused_loopback_port();

// Creates the bare repository `name` under `root`; returns its path.
fs::path make_served_repository(const fs::path& root, std::string_view name);

// The URL forms of the servers, also for a port where no server of theirs
// listens (a refused connection, a black hole).
[[nodiscard]] std::string git_daemon_url(std::uint16_t port, std::string_view repository);
// `area` is "open" or "auth" (see HttpServer).
[[nodiscard]] std::string http_url(std::uint16_t port, std::string_view area, std::string_view repository);
// ssh addresses a repository by its absolute path.
[[nodiscard]] std::string ssh_url(std::uint16_t port, const fs::path& repository);

// A server program running in a process group of its own, its standard
// output and error appended to a log. Released: the whole group is ended.
class ServerProcess {
 public:
  // Starts `argv` (an absolute program path first) and waits until
  // something accepts connections on `port`. Throws ServerFailure with the
  // log when the program ends first or does not listen within 10 seconds.
  ServerProcess(const std::vector<std::string>& argv, const fs::path& log, std::uint16_t port);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

 private:
  std::optional<platform::Process> process_;
};

// git daemon serving `root` at git://127.0.0.1:<port>/<name>, pushes allowed.
class GitDaemon {
 public:
  explicit GitDaemon(const fs::path& root);
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_;
  ServerProcess process_;
};

// git http-backend under lighttpd, serving `root` in two areas:
// /open/<name> for anyone, fetch and push, and /auth/<name> for the user
// kHttpUser with kHttpPassword only (HTTP basic authentication, every
// request).
class HttpServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "secret-pass";

  explicit HttpServer(const fs::path& root);
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] std::string auth_url(std::string_view repository) const { return http_url(port_, "auth", repository); }

 private:
  TempDir dir_;
  std::uint16_t port_;
  ServerProcess process_;
};

// sshd serving the user running the test, who logs in with a key made for
// it and names a repository by its absolute path (ssh_url). The client side
// is configured through `client_command()` (for GIT_SSH_COMMAND): `ssh -F` a
// configuration of its own with that key, no agent, and a known_hosts file
// in this server's directory that holds the server's host key only after
// `trust_host_key()`. ssh's question about a host key it does not know is
// left at its default: ask.
class SshServer {
 public:
  SshServer();
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  [[nodiscard]] std::string client_command() const;
  [[nodiscard]] fs::path known_hosts() const { return dir_.path() / "known_hosts"; }
  void trust_host_key() const;

 private:
  TempDir dir_;
  std::uint16_t port_;
  ServerProcess process_;
};

// A listener on 127.0.0.1 that never reads or writes: the kernel completes
// each connection, and the client then waits for an answer that never
// comes.
class BlackHole {
 public:
  BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  ~BlackHole();
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// A relay on 127.0.0.1 to a server at `target_port` that carries at most
// `bytes_per_second` in each direction of each connection: a remote that
// answers slowly but steadily.
class SlowRelay {
 public:
  SlowRelay(std::uint16_t target_port, std::size_t bytes_per_second);
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;
  ~SlowRelay();
  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

 private:
  void accept_connections();
  void carry(int from, int to) const;

  std::uint16_t target_port_;
  std::size_t bytes_per_second_;
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> connections_;   // both ends of each relayed connection
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qel::test
