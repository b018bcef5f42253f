#include "git_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "common/platform/text.hpp"
#include "run_marker.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

std::string text(const fs::path& path) { return platform::path_to_text(path); }

// A failure of the system call `what`, with errno's text.
ServerFailure system_failure(const std::string& what) {
  return ServerFailure(what + ": " + std::system_category().message(errno));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket bound to 127.0.0.1 at `port` (0: any free port), not
// inherited by children. Throws ServerFailure when that fails.
int bound_loopback_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw system_failure("socket");
  const sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const ServerFailure failure = system_failure("bind 127.0.0.1:" + std::to_string(port));
    ::close(fd);
    throw failure;
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw system_failure("getsockname");
  }
  return ntohs(address.sin_port);
}

// Whether something accepts a connection on 127.0.0.1:`port` now.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Whether the child `id` has ended, without reaping it.
bool has_ended(platform::ProcessId id) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == id;
}

// Runs a tool of the set-up (ssh-keygen) to its end; throws ServerFailure
// with its output when it fails.
void run_tool(const std::vector<std::string>& argv) {
  platform::SpawnOptions options{.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  auto child = platform::Process::spawn(options);
  if (!child) throw ServerFailure("starting " + argv.front() + ": " + child.error().message());
  auto output = child->communicate(std::nullopt, 100ms);
  if (!output || output->exit_code != 0) {
    throw ServerFailure(argv.front() + " failed: " + (output ? output->out + output->err : output.error().message()));
  }
}

// The name of the user running the tests, whom sshd lets in.
std::string user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) throw ServerFailure("no user name for uid " + std::to_string(::geteuid()));
  return entry->pw_name;
}

std::string git_exec_path() {
  static const std::string path = git_ok(fs::current_path(), {"--exec-path"});
  return path;
}

std::vector<std::string> git_daemon_argv(const fs::path& root, std::uint16_t port) {
  fs::create_directories(root);  // git daemon will not start without it
  return {real_git(),
          "daemon",
          "--listen=127.0.0.1",
          "--port=" + std::to_string(port),
          "--reuseaddr",
          "--base-path=" + text(root),
          "--export-all",
          "--enable=receive-pack",
          "--informative-errors",
          "--verbose",
          text(root)};
}

// lighttpd runs git http-backend for /open/ and /auth/, both on `root`.
// http-backend takes pushes from an authenticated user only, unless
// http.receivepack says otherwise, which the open area does. The CGI sees
// no system or user git configuration, like the tests' own git.
std::vector<std::string> http_server_argv(const fs::path& dir, const fs::path& root, std::uint16_t port) {
  const std::string backend = git_exec_path() + "/git-http-backend/";
  fs::create_directories(dir / "htdocs");
  write_text(dir / "users", std::string(HttpServer::kUser) + ":" + HttpServer::kPassword + "\n");
  write_text(
      dir / "lighttpd.conf", R"(server.modules = ("mod_alias", "mod_setenv", "mod_auth", "mod_authn_file", "mod_cgi")
server.bind = "127.0.0.1"
server.port = )" + std::to_string(port) +
                                 R"(
server.document-root = ")" + text(dir / "htdocs") +
                                 R"("
server.upload-dirs = (")" + text(dir) +
                                 R"(")
auth.backend = "plain"
auth.backend.plain.userfile = ")" +
                                 text(dir / "users") + R"("
alias.url = ("/open/" => ")" + backend +
                                 R"(", "/auth/" => ")" + backend + R"(")
cgi.assign = ("" => "")
setenv.add-environment = ("GIT_PROJECT_ROOT" => ")" +
                                 text(root) + R"(", "GIT_HTTP_EXPORT_ALL" => "",
                          "GIT_CONFIG_NOSYSTEM" => "1", "GIT_CONFIG_GLOBAL" => "/dev/null")
$HTTP["url"] =~ "^/open/" {
  setenv.add-environment += ("GIT_CONFIG_COUNT" => "1", "GIT_CONFIG_KEY_0" => "http.receivepack",
                             "GIT_CONFIG_VALUE_0" => "true")
}
$HTTP["url"] =~ "^/auth/" {
  auth.require = ("" => ("method" => "basic", "realm" => "git", "require" => "valid-user"))
}
)");
  return {"/usr/sbin/lighttpd", "-D", "-f", text(dir / "lighttpd.conf")};
}

// sshd run as root needs its privilege separation directory, which the
// system's service would create at boot; it holds nothing.
void ensure_privilege_separation_directory() {
  if (::geteuid() != 0) return;
  const fs::path dir = "/run/sshd";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
}

// sshd with a host key and an authorized key of its own, public keys only,
// no PAM; the sessions it starts see no system or user git configuration.
// sshd runs each command through the user's login shell, and Debian's bash
// then reads ~/.bashrc when it is the top-level shell: the user's own set-up
// (slow, and it may print into git's protocol). SHLVL=1 makes the session's
// shell a nested one, which reads nothing.
std::vector<std::string> ssh_server_argv(const fs::path& dir, std::uint16_t port) {
  ensure_privilege_separation_directory();
  for (const char* key : {"host_key", "client_key"}) {
    run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "qel-test", "-f", text(dir / key)});
  }
  fs::copy_file(dir / "client_key.pub", dir / "authorized_keys");
  write_text(dir / "sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " +
                                      text(dir / "host_key") + "\nAuthorizedKeysFile " + text(dir / "authorized_keys") +
                                      R"(
PidFile none
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
SetEnv GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null SHLVL=1
LogLevel VERBOSE
)");
  write_text(dir / "ssh_config", "Host *\n  User " + user_name() + "\n  IdentityFile " + text(dir / "client_key") +
                                     "\n  UserKnownHostsFile " + text(dir / "known_hosts") + R"(
  IdentitiesOnly yes
  IdentityAgent none
  GlobalKnownHostsFile /dev/null
  UpdateHostKeys no
  ControlMaster no
  ControlPath none
)");
  // sshd must be started by its absolute path, and -e sends its log to
  // standard error, so to the server's log.
  return {"/usr/sbin/sshd", "-D", "-e", "-f", text(dir / "sshd_config")};
}

}  // namespace

std::uint16_t unused_loopback_port() {
  const int fd = bound_loopback_socket(0);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  return port;
}

fs::path make_served_repository(const fs::path& root, std::string_view name) {
  const fs::path path = root / name;
  init_bare_remote(path);
  return path;
}

std::string git_daemon_url(std::uint16_t port, std::string_view repository) {
  return "git://127.0.0.1:" + std::to_string(port) + "/" + std::string(repository);
}

std::string http_url(std::uint16_t port, std::string_view area, std::string_view repository) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(area) + "/" + std::string(repository);
}

std::string ssh_url(std::uint16_t port, const fs::path& repository) {
  return "ssh://127.0.0.1:" + std::to_string(port) + text(repository);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& log, std::uint16_t port) {
  platform::SpawnOptions options{.program = "sh",
                                 .args = {"-c", R"(log=$1; shift; exec "$@" >>"$log" 2>&1)", "server", text(log)},
                                 .in = platform::Stream::Null,
                                 .out = platform::Stream::Null,
                                 .err = platform::Stream::Null,
                                 .unset_env = {kRunMarkVariable},
                                 .set_env = {},
                                 .detach_terminal = true};
  options.args.insert(options.args.end(), argv.begin(), argv.end());
  auto child = platform::Process::spawn(options);
  if (!child) throw ServerFailure("starting " + argv.front() + ": " + child.error().message());
  process_.emplace(std::move(*child));

  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!accepts(port)) {
    const bool ended = has_ended(process_->id());
    if (ended || std::chrono::steady_clock::now() > give_up) {
      platform::terminate_process(process_->id());
      throw ServerFailure(argv.front() + (ended ? " ended" : " did not listen within 10 s") + " (port " +
                          std::to_string(port) + "); its log:\n" + read_text(log));
    }
    std::this_thread::sleep_for(10ms);
  }
}

ServerProcess::~ServerProcess() {
  if (process_) platform::terminate_process(process_->id());
}

GitDaemon::GitDaemon(const fs::path& root)
    : port_(unused_loopback_port()), process_(git_daemon_argv(root, port_), dir_.path() / "log", port_) {}

HttpServer::HttpServer(const fs::path& root)
    : port_(unused_loopback_port()), process_(http_server_argv(dir_.path(), root, port_), dir_.path() / "log", port_) {}

SshServer::SshServer()
    : port_(unused_loopback_port()), process_(ssh_server_argv(dir_.path(), port_), dir_.path() / "log", port_) {}

std::string SshServer::client_command() const { return "ssh -F '" + text(dir_.path() / "ssh_config") + "'"; }

void SshServer::trust_host_key() const {
  const std::string key = read_text(dir_.path() / "host_key.pub");
  write_text(known_hosts(), "[127.0.0.1]:" + std::to_string(port_) + " " + key);
}

BlackHole::BlackHole() : socket_(bound_loopback_socket(0)), port_(port_of(socket_)) {
  if (::listen(socket_, 64) != 0) {
    const ServerFailure failure = system_failure("listen");
    ::close(socket_);
    throw failure;
  }
}

BlackHole::~BlackHole() { ::close(socket_); }

SlowRelay::SlowRelay(std::uint16_t target_port, std::size_t bytes_per_second)
    : target_port_(target_port), bytes_per_second_(bytes_per_second), socket_(bound_loopback_socket(0)),
      port_(port_of(socket_)) {
  // The segment size and receive window of a network link rather than of
  // loopback (64 KiB segments, whose buffers would take a whole push at
  // once): the client's data then waits in the client, and the client sees
  // its transfer move at the relay's rate.
  const int segment = 1400;
  const int window = 16 * 1024;
  if (::setsockopt(socket_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0 ||
      ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0 || ::listen(socket_, 64) != 0) {
    const ServerFailure failure = system_failure("listen");
    ::close(socket_);
    throw failure;
  }
  acceptor_ = std::thread([this] { accept_connections(); });
}

SlowRelay::~SlowRelay() {
  stopping_ = true;
  // Wakes the acceptor and every carrier; each returns.
  ::shutdown(socket_, SHUT_RDWR);
  acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  for (const int fd : connections_) ::close(fd);
  ::close(socket_);
}

void SlowRelay::accept_connections() {
  while (!stopping_) {
    const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    const std::lock_guard lock(mutex_);
    connections_.insert(connections_.end(), {client, server});
    threads_.emplace_back([this, client, server] { carry(client, server); });
    threads_.emplace_back([this, client, server] { carry(server, client); });
  }
}

// Carries what `from` sends to `to`, never faster than the rate, until
// `from` ends; then tells `to` that nothing more comes.
void SlowRelay::carry(int from, int to) const {
  const auto start = std::chrono::steady_clock::now();
  std::size_t carried = 0;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t put = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      sent += put;
    }
    carried += static_cast<std::size_t>(got);
    std::this_thread::sleep_until(start + std::chrono::microseconds(carried * 1'000'000 / bytes_per_second_));
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace qel::test
