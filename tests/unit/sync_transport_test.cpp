// Post-commit sync against real git servers on 127.0.0.1, started by each
// test: git daemon, smart HTTP and ssh, and a black hole. The caller's
// environment names an askpass program, as an editor's integrated terminal
// does; after every case it must not have been asked, and no process that
// the case started may be alive.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <ostream>
#include <string>

#include "agent_repo.hpp"
#include "common/platform/text.hpp"
#include "common/sync/post_commit.hpp"
#include "common/sync/retry_rules.hpp"
#include "git_servers.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "run_marker.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// How the remote is reached: a path or file:// URL (no server), or one of
// the servers.
enum class Transport { Path, FileUrl, GitDaemon, Http, Ssh };

std::string name_of(Transport transport) {
  switch (transport) {
    case Transport::Path: return "Path";
    case Transport::FileUrl: return "FileUrl";
    case Transport::GitDaemon: return "GitDaemon";
    case Transport::Http: return "Http";
    case Transport::Ssh: return "Ssh";
  }
  return "Unknown";
}

constexpr const char* kAgent = "tolvo";
constexpr const char* kBranch = "a-tolvo";
constexpr const char* kRepository = "agents.git";
// How ssh's failures end, in git's words.
constexpr const char* kCouldNotRead =
    "fatal: Could not read from remote repository.\n\n"
    "Please make sure you have the correct access rights\nand the repository exists.";
// Far beyond what a run that asks nobody takes, far below a sync step's
// limit: a run that waited on a prompt would take the whole limit.
constexpr auto kAtOnce = 10s;
// The limit the black-hole cases give each sync step.
constexpr auto kBlackHoleLimit = 2s;

// Whether `text` is `pattern` with a run of digits where it says "{n}".
bool matches_with_number(std::string_view text, std::string_view pattern) {
  const std::size_t at = pattern.find("{n}");
  if (at == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, at))) return false;
  std::size_t digits = at;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits > at && text.substr(digits) == pattern.substr(at + 3);
}

// An askpass program that only notes that it was asked and gives no answer.
class AskpassTrap {
 public:
  AskpassTrap() {
    write_script(script(), "printf '%s\\n' \"$*\" >> '" + platform::path_to_text(notes()) + "'\nexit 1");
  }
  [[nodiscard]] fs::path script() const { return dir_.path() / "askpass"; }
  // What it was asked, one line per question; "" when never asked.
  [[nodiscard]] std::string asked() const { return fs::exists(notes()) ? read_text(notes()) : ""; }

 private:
  [[nodiscard]] fs::path notes() const { return dir_.path() / "asked"; }
  TempDir dir_;
};

// A home with sync towards a remote reached by the transport under test:
// the repositories a server serves (or a path names) lie in the home. The
// askpass trap stands in every place where git and ssh look for an askpass
// program.
class SyncOverTransport : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Transport::Path:
      case Transport::FileUrl: break;
      case Transport::GitDaemon: port_ = daemon_.emplace(root_).port(); break;
      case Transport::Http: port_ = http_.emplace(root_).port(); break;
      case Transport::Ssh:
        port_ = ssh_.emplace().port();
        ssh_->trust_host_key();
        ssh_command_.emplace("GIT_SSH_COMMAND", ssh_->client_command());
        break;
    }
  }

  void TearDown() override {
    EXPECT_EQ(askpass_.asked(), "") << "an askpass program was asked";
    EXPECT_EQ(marker_.left_after(2s), std::vector<std::string>{}) << "processes of the run are still alive";
  }

  // The URL of `repository` on the server, or on another port of this
  // machine with the server's URL form (not for a path or file:// URL).
  [[nodiscard]] std::string url(std::string_view repository, std::optional<std::uint16_t> port = {}) const {
    switch (GetParam()) {
      case Transport::Path: return platform::path_to_text(root_ / repository);
      case Transport::FileUrl: return "file://" + platform::path_to_text(root_ / repository);
      case Transport::GitDaemon: return git_daemon_url(port.value_or(port_), repository);
      case Transport::Http: return http_url(port.value_or(port_), "open", repository);
      case Transport::Ssh: return ssh_url(port.value_or(port_), root_ / repository);
    }
    return "";
  }

  // Opts in to sync towards `remote_url` with a clean failure record.
  static void enable_sync(const std::string& remote_url) {
    ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = remote_url}));
  }

  // Writes notes.md in the agent's worktree and makes a payload commit of
  // it; the commit must succeed whatever the sync does.
  static fs::path commit_notes(std::string_view content, const std::string& message) {
    auto worktree = ensure_agent_worktree(kAgent);
    EXPECT_TRUE(worktree) << debug_string(worktree.error());
    if (!worktree) return {};
    write_text(*worktree / "notes.md", content);
    const auto committed = commit_agent_payload(kAgent, {"notes.md"}, message);
    EXPECT_TRUE(committed) << debug_string(committed.error());
    return *worktree;
  }

  // Checks that the served repository's branch is the worktree's history
  // and that no failure is on record.
  void expect_in_sync(const fs::path& worktree, const fs::path& served) const {
    EXPECT_EQ(git_ok(served, {"log", "--format=%H %s", kBranch}), git_ok(worktree, {"log", "--format=%H %s", "HEAD"}));
    EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = url(kRepository)}));
  }

  // Checks the record of one counted failure whose reason is `reason`
  // ("{n}" standing for a number that varies).
  static void expect_one_failure(std::string_view reason) {
    const SyncSettings after = load_sync_settings();
    EXPECT_EQ(after.state, SyncState::Enabled);
    EXPECT_EQ(after.consecutive_failures, 1u);
    EXPECT_TRUE(matches_with_number(after.last_failure_reason.value_or("<none>"), reason))
        << "reason:   " << after.last_failure_reason.value_or("<none>") << "\nexpected: " << reason;
    ASSERT_TRUE(after.last_failure_ts);
    EXPECT_EQ(after.next_retry_after_ts, next_retry_after(*after.last_failure_ts, 60));
  }

  RunMarker marker_;
  TempHome home_;
  fs::path root_ = home_.path() / "served";
  AskpassTrap askpass_;
  ScopedEnv git_askpass_{"GIT_ASKPASS", platform::path_to_text(askpass_.script())};
  ScopedEnv ssh_askpass_{"SSH_ASKPASS", platform::path_to_text(askpass_.script())};
  ScopedEnv ssh_askpass_require_{"SSH_ASKPASS_REQUIRE", "force"};
  std::optional<GitDaemon> daemon_;
  std::optional<HttpServer> http_;
  std::optional<SshServer> ssh_;
  std::uint16_t port_ = 0;  // the server's
  std::optional<ScopedEnv> ssh_command_;
};

std::string transport_name(const ::testing::TestParamInfo<Transport>& info) { return name_of(info.param); }

// Names the transport in test listings.
void PrintTo(Transport transport, std::ostream* out) { *out << name_of(transport); }

INSTANTIATE_TEST_SUITE_P(Remotes, SyncOverTransport,
                         ::testing::Values(Transport::Path, Transport::FileUrl, Transport::GitDaemon, Transport::Http,
                                           Transport::Ssh),
                         transport_name);

TEST_P(SyncOverTransport, FirstCommitCreatesTheAgentBranchAndASecondFollows) {
  const fs::path served = make_served_repository(root_, kRepository);
  enable_sync(url(kRepository));
  const fs::path worktree = commit_notes("first\n", "first payload");
  expect_in_sync(worktree, served);
  commit_notes("second\n", "second payload");
  expect_in_sync(worktree, served);
  EXPECT_EQ(git_ok(served, {"show", std::string(kBranch) + ":notes.md"}), "second");
}

TEST_P(SyncOverTransport, BranchMovedAheadOnTheServerIsRebasedAndPushed) {
  const fs::path served = make_served_repository(root_, kRepository);
  enable_sync(url(kRepository));
  const fs::path worktree = commit_notes("first\n", "first payload");
  // Another clone adds a file, then changes the line the agent changes too.
  const fs::path other = home_.path() / "other";
  git_ok(home_.path(),
         {"clone", "-q", "--branch", kBranch, platform::path_to_text(served), platform::path_to_text(other)});
  write_text(other / "other.md", "from elsewhere\n");
  AgentRepo::commit_all(other, "other file");
  write_text(other / "notes.md", "elsewhere\n");
  AgentRepo::commit_all(other, "other edit");
  git_ok(other, {"push", "-q", "origin", kBranch});

  commit_notes("agent\n", "second payload");
  expect_in_sync(worktree, served);
  EXPECT_EQ(git_ok(served, {"log", "--format=%s", "-4", kBranch}),
            "second payload\nother edit\nother file\nfirst payload");
  // Both changed the one line: the agent's side wins.
  EXPECT_EQ(git_ok(served, {"show", std::string(kBranch) + ":notes.md"}), "agent");
  EXPECT_EQ(git_ok(served, {"show", std::string(kBranch) + ":other.md"}), "from elsewhere");
}

TEST_P(SyncOverTransport, MissingRepositoryIsACountedFailureWithGitsText) {
  const std::string missing = url("missing.git");
  enable_sync(missing);
  commit_notes("first\n", "first payload");
  switch (GetParam()) {
    case Transport::GitDaemon:
      expect_one_failure("nonzero: fatal: remote error: no such repository: /missing.git");
      break;
    case Transport::Http: {
      // git's own words for the server's 404: the remote is missing, which
      // no retry mends.
      const SyncSettings after = load_sync_settings();
      EXPECT_EQ(after.state, SyncState::Failing);
      EXPECT_EQ(after.last_failure_reason, "remote-404");
      EXPECT_EQ(after.consecutive_failures, 0u);
      break;
    }
    case Transport::Path:
    case Transport::FileUrl:
    case Transport::Ssh:
      expect_one_failure("nonzero: fatal: '" + platform::path_to_text(root_ / "missing.git") +
                         "' does not appear to be a git repository\n" + kCouldNotRead);
      break;
  }
}

// The cases of a remote reached over the network.
class SyncOverNetwork : public SyncOverTransport {};
INSTANTIATE_TEST_SUITE_P(Servers, SyncOverNetwork,
                         ::testing::Values(Transport::GitDaemon, Transport::Http, Transport::Ssh), transport_name);

TEST_P(SyncOverNetwork, RefusedConnectionIsACountedFailureWithGitsText) {
  const std::uint16_t port = unused_loopback_port();
  // "404" in the URL, which git quotes in its text, is no HTTP status.
  const std::string refused = url("team-404/agents.git", port);
  enable_sync(refused);
  commit_notes("first\n", "first payload");
  const std::string at = std::to_string(port);
  switch (GetParam()) {
    case Transport::Path:
    case Transport::FileUrl: FAIL() << "a path has no connection to refuse";
    case Transport::GitDaemon:
      expect_one_failure(
          "nonzero: fatal: unable to connect to 127.0.0.1:\n127.0.0.1[0: 127.0.0.1]: errno=Connection refused");
      break;
    case Transport::Http:
      expect_one_failure("nonzero: fatal: unable to access '" + refused + "/': Failed to connect to 127.0.0.1 port " +
                         at + " after {n} ms: Couldn't connect to server");
      break;
    case Transport::Ssh:
      expect_one_failure("nonzero: ssh: connect to host 127.0.0.1 port " + at + ": Connection refused\r\n" +
                         kCouldNotRead);
      break;
  }
}

TEST_P(SyncOverNetwork, BlackHoleEndsEachStepAtItsLimitAndLeavesNoProcess) {
  const BlackHole hole;
  // The worktree is made before sync is on: a new worktree would ask the
  // black hole for the agent's branch.
  auto worktree = ensure_agent_worktree(kAgent);
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  enable_sync(url(kRepository, hole.port()));
  write_text(*worktree / "notes.md", "first\n");
  ASSERT_TRUE(commit_agent_files(kAgent, {"notes.md"}, "first payload", 2s));

  // As if the remote's main had been seen: the push step pushes at once.
  git_ok(seed_path(), {"update-ref", "refs/remotes/origin/main", "main"});

  for (const bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "fetch");
    const auto start = std::chrono::steady_clock::now();
    std::optional<GitError> failure;
    if (push) {
      if (auto pushed = push_to_origin(kBranch, linked(*worktree), {.limit = kBlackHoleLimit}); !pushed) {
        failure = pushed.error();
      }
    } else if (auto fetched = rebase_onto_origin(kBranch, linked(*worktree), {.limit = kBlackHoleLimit}); !fetched) {
      failure = fetched.error();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failure, GitError::timeout());
    EXPECT_GE(took, kBlackHoleLimit);
    EXPECT_LT(took, kBlackHoleLimit + kAtOnce);
    // git's helpers (git-remote-http, ssh) went with it.
    EXPECT_EQ(marker_.left_after(2s), std::vector<std::string>{});
  }
}

// A remote that stops answering, over the transports that can tell one:
// HTTP(S) (curl's low-speed limit) and ssh (its connect timeout and
// keep-alive probes). git's own protocol has no such limit.
class SyncOverStallingNetwork : public SyncOverTransport {};
INSTANTIATE_TEST_SUITE_P(Servers, SyncOverStallingNetwork, ::testing::Values(Transport::Http, Transport::Ssh),
                         transport_name);

TEST_P(SyncOverStallingNetwork, ARemoteThatAcceptsAndNeverAnswersIsGivenUpWithinSeconds) {
  const BlackHole hole;
  auto worktree = ensure_agent_worktree(kAgent);
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  enable_sync(url(kRepository, hole.port()));
  write_text(*worktree / "notes.md", "first\n");
  const auto start = std::chrono::steady_clock::now();
  const auto committed = commit_agent_payload(kAgent, {"notes.md"}, "first payload");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(committed) << debug_string(committed.error());
  // The run's steps have 30 s each: a sync that waited them out would take
  // that long at least.
  EXPECT_LT(took, 25s);
  expect_one_failure("timeout");
}

class SyncOverHttp : public SyncOverTransport {};
INSTANTIATE_TEST_SUITE_P(Servers, SyncOverHttp, ::testing::Values(Transport::Http), transport_name);

TEST_P(SyncOverHttp, ASlowRemoteThatKeepsAnsweringGetsTheWholeLimit) {
  const fs::path served = make_served_repository(root_, kRepository);
  const SlowRelay relay(http_->port(), 64 * 1024);
  const std::string slow_url = http_url(relay.port(), "open", kRepository);
  enable_sync(slow_url);
  auto worktree = ensure_agent_worktree(kAgent);
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  // 1 MiB that does not compress: 16 s at that rate, longer than a stall
  // may last.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  write_text(*worktree / "noise.bin", noise);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(commit_agent_payload(kAgent, {"noise.bin"}, "noise"));
  EXPECT_GT(std::chrono::steady_clock::now() - start, 10s) << "the relay did not slow the push";
  EXPECT_EQ(git_ok(served, {"rev-parse", kBranch}), git_ok(*worktree, {"rev-parse", "HEAD"}));
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = slow_url}))
      << load_sync_settings().last_failure_reason.value_or("");
}

TEST_P(SyncOverHttp, UnauthorizedFailsAtOnceWithoutAskingAnyone) {
  make_served_repository(root_, kRepository);
  const std::string protected_url = http_->auth_url(kRepository);
  const fs::path config = home_.path() / "user.gitconfig";
  write_text(config, "[core]\n\taskPass = " + platform::path_to_text(askpass_.script()) + "\n");
  struct Row {
    const char* name;
    bool git_askpass;   // GIT_ASKPASS set (else removed)
    bool ssh_askpass;   // SSH_ASKPASS set (else removed)
    bool core_askpass;  // core.askPass in the user's configuration
  };
  const Row rows[] = {
      {"GIT_ASKPASS", true, false, false},
      {"core.askPass", false, false, true},
      {"SSH_ASKPASS", false, true, false},
  };
  int commit = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScopedEnv> no_git_askpass, no_ssh_askpass;
    if (!row.git_askpass) no_git_askpass.emplace("GIT_ASKPASS", std::nullopt);
    if (!row.ssh_askpass) no_ssh_askpass.emplace("SSH_ASKPASS", std::nullopt);
    const ScopedEnv user_config("GIT_CONFIG_GLOBAL", row.core_askpass ? platform::path_to_text(config) : "/dev/null");
    enable_sync(protected_url);
    const auto start = std::chrono::steady_clock::now();
    commit_notes("commit " + std::to_string(++commit) + "\n", "payload");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    expect_one_failure("nonzero: fatal: could not read Username for 'http://127.0.0.1:" +
                       std::to_string(http_->port()) + "': terminal prompts disabled");
    EXPECT_EQ(askpass_.asked(), "");
  }
}

TEST_P(SyncOverHttp, CredentialHelperThatKnowsThePasswordLetsThePushThrough) {
  const fs::path served = make_served_repository(root_, kRepository);
  const fs::path credentials = home_.path() / "credentials";
  write_text(credentials, "http://" + std::string(HttpServer::kUser) + ":" + HttpServer::kPassword +
                              "@127.0.0.1:" + std::to_string(http_->port()) + "\n");
  const fs::path config = home_.path() / "user.gitconfig";
  write_text(config, "[credential]\n\thelper = store --file=" + platform::path_to_text(credentials) + "\n");
  const ScopedEnv user_config("GIT_CONFIG_GLOBAL", platform::path_to_text(config));
  const std::string protected_url = http_->auth_url(kRepository);
  enable_sync(protected_url);
  const fs::path worktree = commit_notes("first\n", "first payload");
  EXPECT_EQ(git_ok(served, {"log", "--format=%H %s", kBranch}), git_ok(worktree, {"log", "--format=%H %s", "HEAD"}));
  EXPECT_EQ(load_sync_settings(), (SyncSettings{.state = SyncState::Enabled, .remote_url = protected_url}));
}

TEST_P(SyncOverHttp, CredentialsInTheUrlAreNeitherTracedNorStored) {
  const fs::path served = make_served_repository(root_, kRepository);
  const std::string with_password = "http://" + std::string(HttpServer::kUser) + ":" + HttpServer::kPassword +
                                    "@127.0.0.1:" + std::to_string(http_->port()) + "/auth/";
  const std::string wrong_password = "http://" + std::string(HttpServer::kUser) + ":not-" + HttpServer::kPassword +
                                     "@127.0.0.1:" + std::to_string(http_->port()) + "/auth/";
  // Each sends git's trace, which shows the URL as given, to standard error.
  const struct {
    const char* variable;
    const char* value;
  } rows[] = {
      {"GIT_TRACE", "1"},        {"GIT_TRACE", "2"},  {"GIT_TRACE", "True"},        {"GIT_TRACE_CURL", "1"},
      {"GIT_TRACE_PACKET", "1"}, {"GIT_TRACE2", "1"}, {"GIT_TRACE2_EVENT", "true"}, {"GIT_CURL_VERBOSE", "1"},
  };
  int commit = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
    const ScopedEnv trace(row.variable, row.value);
    // A wrong password: git's whole text is stored, and names the URL.
    enable_sync(wrong_password + kRepository);
    commit_notes("commit " + std::to_string(++commit) + "\n", "payload");
    expect_one_failure("nonzero: fatal: Authentication failed for '" + http_->auth_url(kRepository) + "/'");
  }
  // A token given as the user name: git asks for a password nobody gives,
  // and names the URL with that user in its message.
  const std::string address = "127.0.0.1:" + std::to_string(http_->port());
  ASSERT_TRUE(qel::enable_sync("http://TOKEN-as-user@" + address + "/auth/" + kRepository));
  commit_notes("commit " + std::to_string(++commit) + "\n", "payload");
  expect_one_failure("nonzero: fatal: could not read Password for 'http://" + address + "': terminal prompts disabled");
  // A trace the environment sends to a file gets nothing of the library's
  // own runs, which would write the URL with its password there.
  const fs::path trace_file = home_.path() / "trace.log";
  const ScopedEnv trace("GIT_TRACE", platform::path_to_text(trace_file));
  const auto enabled = qel::enable_sync(with_password + kRepository);  // points origin there
  ASSERT_TRUE(enabled && enabled->origin == OriginChange::Repointed);
  const fs::path worktree = commit_notes("pushed\n", "payload");
  EXPECT_EQ(git_ok(served, {"log", "--format=%H", kBranch}), git_ok(worktree, {"log", "--format=%H", "HEAD"}));
  EXPECT_EQ(read_text(trace_file).find(HttpServer::kPassword), std::string::npos);
  EXPECT_EQ(read_text(trace_file).find(" push "), std::string::npos);
}

class SyncOverSsh : public SyncOverTransport {};
INSTANTIATE_TEST_SUITE_P(Servers, SyncOverSsh, ::testing::Values(Transport::Ssh), transport_name);

TEST_P(SyncOverSsh, UnknownHostKeyFailsWithoutAskingOrLearningTheKey) {
  make_served_repository(root_, kRepository);
  fs::remove(ssh_->known_hosts());
  const fs::path config = home_.path() / "user.gitconfig";
  write_text(config, "[core]\n\tsshCommand = " + ssh_->client_command() + "\n");
  struct Row {
    const char* name;
    bool core_ssh_command;  // the ssh command comes from core.sshCommand, not GIT_SSH_COMMAND
  };
  const Row rows[] = {{"GIT_SSH_COMMAND", false}, {"core.sshCommand", true}};
  int commit = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScopedEnv> no_ssh_command;
    if (row.core_ssh_command) no_ssh_command.emplace("GIT_SSH_COMMAND", std::nullopt);
    const ScopedEnv user_config("GIT_CONFIG_GLOBAL",
                                row.core_ssh_command ? platform::path_to_text(config) : "/dev/null");
    enable_sync(url(kRepository));
    const auto start = std::chrono::steady_clock::now();
    commit_notes("commit " + std::to_string(++commit) + "\n", "payload");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    expect_one_failure(std::string("nonzero: Host key verification failed.\r\n") + kCouldNotRead);
    EXPECT_EQ(askpass_.asked(), "");
    EXPECT_FALSE(fs::exists(ssh_->known_hosts()));
  }
}

}  // namespace
}  // namespace qel::test
