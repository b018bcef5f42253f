#include "common/git/runner.hpp"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "common/git/watchdog.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
// Generous bound for a call that must return "promptly" on a busy machine.
constexpr auto kPromptly = 2s;

std::string shown(const std::expected<std::string, GitError>& result) {
  return result ? "Ok(" + *result + ")" : debug_string(result.error());
}

// A stand-in git first on PATH for as long as it lives.
class StandInGit {
 public:
  explicit StandInGit(std::string_view body) { stand_ins_.add("git", body); }

 private:
  StandIns stand_ins_;
};

// The number of descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whether SIGPIPE is pending for, or blocked in, the calling thread.
bool sigpipe_pending_or_blocked() {
  sigset_t pending;
  sigset_t blocked;
  sigpending(&pending);
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  return sigismember(&pending, SIGPIPE) == 1 || sigismember(&blocked, SIGPIPE) == 1;
}

TEST(RunGit, VersionSucceedsWithTrimmedOutput) {
  auto result = run_git({"--version"}, std::nullopt, 5s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(result->rfind("git version ", 0), 0u) << *result;
  EXPECT_NE(result->back(), '\n');
}

TEST(RunGit, OutputIsDecodedAndTrimmed) {
  struct Case {
    const char* name;
    const char* body;
    std::string_view output;
  };
  const Case kCases[] = {
      {"line", "printf 'abc\\n'", "abc"},
      {"nothing", "true", ""},
      {"inner line breaks stay", "printf '\\n two\\n lines \\t\\n'", "two\n lines"},
      {"unicode white space", "printf '\\302\\240x\\342\\200\\250'", "x"},
      {"not utf-8", "printf 'a\\377\\300\\257b\\n'", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x62"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const StandInGit git(row.body);
    EXPECT_EQ(shown(run_git({}, std::nullopt, 10s)), "Ok(" + std::string(row.output) + ")");
  }
}

TEST(RunGit, RawOutputIsTheBytesGitWrote) {
  const StandInGit git("printf ' a\\377\\000b\\n\\n'");
  const auto bytes = run_git({}, std::nullopt, 10s, GitOptions{.raw_output = true});
  ASSERT_TRUE(bytes) << debug_string(bytes.error());
  EXPECT_EQ(*bytes, std::string(" a\xff\0b\n\n", 7));
}

TEST(RunGit, FailureKeepsStandardErrorExactly) {
  struct Case {
    const char* name;
    const char* body;
    std::string_view err;
  };
  const Case kCases[] = {
      {"message", "echo ignored; printf 'fatal: bad \\377\\n  \\n' >&2; exit 3", "fatal: bad \xEF\xBF\xBD\n  \n"},
      {"silent", "exit 1", ""},
      {"ended by a signal", "printf 'dying\\n' >&2; kill -KILL $$", "dying\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const StandInGit git(row.body);
    auto result = run_git({}, std::nullopt, 10s);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), GitError::non_zero(std::string(row.err)));
    EXPECT_EQ(to_string(result.error()), "git exited with an error: " + std::string(row.err));
  }
}

TEST(RunGit, GitThatCannotStartIsSpawnFailedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case kCases[] = {
      {"not on PATH", [](const fs::path&) {}},
      {"a directory", [](const fs::path& git) { fs::create_directory(git); }},
      {"not executable", [](const fs::path& git) { write_text(git, "#!/bin/sh\necho hi\n"); }},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    row.make(dir.path() / "git");
    const ScopedEnv path("PATH", platform::path_to_text(dir.path()));
    const auto start = Clock::now();
    auto result = run_git({"--version"}, std::nullopt, 60s);
    EXPECT_LT(Clock::now() - start, kPromptly);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), GitError::spawn_failed());
    EXPECT_EQ(to_string(result.error()), "git could not be started");
  }
}

TEST(RunGit, InputIsAPipeThatEndsAndAbsentInputIsTheNullDevice) {
  const StandInGit git("case $1 in where) readlink /proc/self/fd/0 ;; count) wc -c ;; echo) cat ;; esac");
  const std::string large(3 * kMiB, 'x');
  struct Case {
    const char* name;
    const char* command;
    std::optional<std::string_view> input;
    std::string output;
  };
  const Case kCases[] = {
      {"absent", "where", std::nullopt, "/dev/null"},
      {"present and empty", "count", "", "0"},
      {"large", "count", large, std::to_string(large.size())},
      {"bytes as given", "echo", std::string_view("a\0b\xFF", 4), std::string("a\0b\xEF\xBF\xBD", 6)},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(run_git({row.command}, row.input, 10s)), "Ok(" + row.output + ")");
  }
}

TEST(RunGit, ReadsBothStreamsAtOnce) {
  // Whichever stream fills first, the child must never wait on the other.
  constexpr std::size_t kBytes = 4 * kMiB;
  const std::string fill = "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' ";
  struct Case {
    const char* name;
    std::string body;
    std::expected<std::string, GitError> result;
  };
  const Case kCases[] = {
      {"error first, then output", fill + "e >&2; " + fill + "o", std::string(kBytes, 'o')},
      {"output first, then error", fill + "o; " + fill + "e >&2; exit 1",
       std::unexpected(GitError::non_zero(std::string(kBytes, 'e')))},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const StandInGit git(row.body);
    auto result = run_git({}, std::nullopt, 60s);
    EXPECT_TRUE(result == row.result) << shown(result).substr(0, 80);
  }
}

TEST(RunGit, ChildThatLeavesItsInputUnreadDoesNotRaiseSigpipe) {
  const std::string input(16 * kMiB, 'x');
  for (const char* body : {"exit 0", "head -c 1 >/dev/null; echo read"}) {
    SCOPED_TRACE(body);
    const StandInGit git(body);
    auto result = run_git({}, input, 30s);
    ASSERT_TRUE(result) << debug_string(result.error());
    EXPECT_FALSE(sigpipe_pending_or_blocked());
  }
}

// Sets a signal's disposition for one test, then puts the old one back.
class ScopedSignal {
 public:
  ScopedSignal(int signal, void (*handler)(int), int flags = 0) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(signal_, &action, &previous_), 0);
  }
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;
  ~ScopedSignal() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_ {};
};

TEST(RunGit, GitStartsWithDefaultSignalsWhateverTheHostIgnoresOrBlocks) {
  const ScopedSignal term(SIGTERM, SIG_IGN);
  const ScopedSignal interrupt(SIGINT, SIG_IGN);
  const ScopedSignal hang_up(SIGHUP, SIG_IGN);
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // The stand-in shows what git would inherit: the blocked and the ignored
  // signals, as hexadecimal masks (bit n - 1 for signal n).
  const StandInGit git("exec awk '/^Sig(Blk|Ign):/ { print $2 }' /proc/self/status");
  const auto masks = run_git({}, std::nullopt, 10s);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(masks) << shown(masks);
  std::istringstream lines(*masks);
  std::uint64_t blocked_mask = 0;
  std::uint64_t ignored_mask = 0;
  lines >> std::hex >> blocked_mask >> ignored_mask;
  // The C library keeps two signals above 31 for itself; the standard ones
  // all start at their defaults.
  constexpr std::uint64_t kStandardSignals = (std::uint64_t{1} << 31) - 1;
  EXPECT_EQ(blocked_mask, 0u) << *masks;
  EXPECT_EQ(ignored_mask & kStandardSignals, 0u) << *masks;
}

TEST(RunGit, AHostThatIgnoresSigchldIsToldSoAndStartsNoGit) {
  const TempDir dir;
  const StandInGit git("touch '" + (dir.path() / "started").string() + "'");
  for (const int flags : {0, SA_NOCLDWAIT}) {
    SCOPED_TRACE(flags);
    const ScopedSignal child(SIGCHLD, flags == 0 ? SIG_IGN : SIG_DFL, flags);
    const auto result = run_git({"--version"}, std::nullopt, 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GitError::Kind::Io);
    EXPECT_EQ(to_string(result.error()),
              "io error: SIGCHLD is ignored in this process, so a child's exit cannot be waited for; "
              "restore its default handling before calling the library");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "started"));
  EXPECT_TRUE(run_git({"--version"}, std::nullopt, 10s));
}

TEST(RunGit, ExpiredLimitIsTimeoutAndTheCallEndsSoonAfter) {
  const std::string unread(8 * kMiB, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> stand_in;  // nothing: the real git
    std::vector<std::string> args;
    std::optional<std::string_view> input;
    std::chrono::milliseconds limit;
  };
  const Case kCases[] = {
      {"child that would succeed later", "exec sleep 5", {}, std::nullopt, 300ms},
      {"large input the child never reads", "exec sleep 5", {}, unread, 300ms},
      // Only the hard kill that follows the ignored SIGTERM ends it.
      {"child that ignores SIGTERM", "trap '' TERM; exec sleep 30", {}, std::nullopt, 300ms},
      // git runs the alias in a child of its own, which keeps the pipes open.
      {"git alias that hangs", std::nullopt, {"-c", "alias.hang=!sleep 30", "hang"}, std::nullopt, 500ms},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    std::optional<StandInGit> git;
    if (row.stand_in) git.emplace(*row.stand_in);
    const auto start = Clock::now();
    auto result = run_git(row.args, row.input, row.limit);
    const auto took = Clock::now() - start;
    EXPECT_EQ(shown(result), "Timeout");
    EXPECT_GE(took, row.limit);
    EXPECT_LT(took, row.limit + kPromptly);
  }
}

TEST(RunGit, ProcessLeftBehindDoesNotHoldACallThatSucceeded) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case kCases[] = {
      {"silent", "sleep 10 & echo done"},
      {"writing without end", "yes >&2 & echo done"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const StandInGit git(row.body);
    const auto start = Clock::now();
    auto result = run_git({}, std::nullopt, 30s);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(shown(result), "Ok(done)");
  }
}

TEST(RunGit, RepositoryLocatingVariablesDoNotReachGit) {
  TempDir dir;
  const fs::path decoy = dir.path() / "decoy";
  const fs::path repo = dir.path() / "repo";
  for (const auto& where : {decoy, repo}) git_ok(dir.path(), {"init", "-q", platform::path_to_text(where)});
  write_text(repo / "file.txt", "content\n");
  const std::string decoy_git = platform::path_to_text(decoy / ".git");
  {
    const ScopedEnv git_dir("GIT_DIR", decoy_git);
    const ScopedEnv index("GIT_INDEX_FILE", decoy_git + "/index");
    const std::string at = platform::path_to_text(repo);
    EXPECT_EQ(shown(run_git({"-C", at, "add", "file.txt"}, std::nullopt, 10s)), "Ok()");
    EXPECT_EQ(shown(run_git({"-C", at, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m",
                             "in repo"},
                            std::nullopt, 10s)),
              "Ok()");
  }
  EXPECT_EQ(git_ok(repo, {"log", "--format=%s"}), "in repo");
  EXPECT_EQ(git_in(decoy, {"rev-parse", "--verify", "-q", "HEAD"}).status, 1);
  EXPECT_FALSE(fs::exists(decoy / ".git" / "index"));
}

// Variables with which git works on other refs or takes paths otherwise,
// as a program started from a hook (or a user's shell set-up) may have
// them: none reaches the library's own repositories. A commit with sync
// lands, as the files given, on the agent's branch here and on the remote.
TEST(RunGit, VariablesThatMoveRefsOrPathsDoNotReachThePrivateRepositories) {
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"GIT_NAMESPACE", "elsewhere"},           // refs under refs/namespaces/elsewhere/, also on a local remote
      {"GIT_GLOB_PATHSPECS", "1"},              // beside the literal pathspecs of a commit: git refuses both
      {"GIT_NOGLOB_PATHSPECS", "1"},            // likewise
      {"GIT_ICASE_PATHSPECS", "1"},             // likewise
      {"GIT_LITERAL_PATHSPECS", "1"},           // the library says itself where paths are literal
      {"GIT_QUARANTINE_PATH", "/nonexistent"},  // set for pre-receive hooks: git refuses every ref update
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const SyncedAgent agent;
    write_text(agent.worktree / "Notes.md", "notes\n");
    write_text(agent.worktree / "notes.md", "lower case\n");
    const ScopedEnv set(row.name, row.value);
    const auto committed = commit_agent_payload("tolvo", {"Notes.md"}, "notes");
    EXPECT_TRUE(committed) << debug_string(committed.error());
    const fs::path seed = agent.home.path() / "psyches" / "tracked" / "seed";
    const ScopedEnv unset(row.name, std::nullopt);
    EXPECT_EQ(git_ok(seed, {"show", "--name-only", "--format=%s", "a-tolvo"}), "notes\n\nNotes.md");
    EXPECT_EQ(git_ok(agent.remote(), {"for-each-ref", "--format=%(refname)"}), "refs/heads/a-tolvo\nrefs/heads/main");
    EXPECT_EQ(git_ok(agent.remote(), {"rev-parse", "a-tolvo"}), git_ok(seed, {"rev-parse", "a-tolvo"}));
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  }
}

TEST(RunGit, SpeaksEnglishAndKeepsTheUsersCharacterSet) {
  const StandInGit git(R"(printf '%s|%s|%s|%s|%s' "${LC_ALL-unset}" "${LC_CTYPE-unset}" "${LC_MESSAGES-unset}" \
    "${LANGUAGE-unset}" "${LANG-unset}")");
  const struct {
    const char* name;
    std::optional<std::string> all, ctype, messages, language, lang;
    const char* seen;  // by git: LC_ALL|LC_CTYPE|LC_MESSAGES|LANGUAGE|LANG
  } cases[] = {
      {"LANG", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8",
       "unset|unset|C|unset|de_DE.UTF-8"},
      {"LC_ALL outranks LC_CTYPE", "de_DE.UTF-8", "C", std::nullopt, std::nullopt, "fr_FR.UTF-8",
       "unset|de_DE.UTF-8|C|unset|fr_FR.UTF-8"},
      {"LANGUAGE and LC_MESSAGES", std::nullopt, "de_DE.UTF-8", "de_DE.UTF-8", "de:fr", std::nullopt,
       "unset|de_DE.UTF-8|C|unset|unset"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv all("LC_ALL", row.all);
    const ScopedEnv ctype("LC_CTYPE", row.ctype);
    const ScopedEnv messages("LC_MESSAGES", row.messages);
    const ScopedEnv language("LANGUAGE", row.language);
    const ScopedEnv lang("LANG", row.lang);
    EXPECT_EQ(shown(run_git({}, std::nullopt, 10s)), "Ok(" + std::string(row.seen) + ")");
  }
}

TEST(RunGit, ConfigGivenThroughTheEnvironmentStillReachesGit) {
  const ScopedEnv count("GIT_CONFIG_COUNT", "1");
  const ScopedEnv key("GIT_CONFIG_KEY_0", "alias.hello");
  const ScopedEnv value("GIT_CONFIG_VALUE_0", "!echo hello");
  EXPECT_EQ(shown(run_git({"hello"}, std::nullopt, 10s)), "Ok(hello)");
}

TEST(RunGit, NeverPromptDetachesFromTheTerminal) {
  // Prints GIT_TERMINAL_PROMPT, the session id and the process id.
  const StandInGit git("echo \"${GIT_TERMINAL_PROMPT-unset} $(cut -d' ' -f6 /proc/$$/stat) $$\"");
  auto plain = run_git({}, std::nullopt, 10s, {});
  auto detached = run_git({}, std::nullopt, 10s, {.never_prompt = true});
  ASSERT_TRUE(plain && detached);
  EXPECT_EQ(plain->substr(0, 6), "unset ");
  const auto fields = [](const std::string& text) {
    std::istringstream in(text);
    std::string prompt, session, pid;
    in >> prompt >> session >> pid;
    return std::vector<std::string>{prompt, session, pid};
  };
  const auto parts = fields(*detached);
  EXPECT_EQ(parts[0], "0") << *detached;
  EXPECT_EQ(parts[1], parts[2]) << "a new session is led by the child: " << *detached;
  EXPECT_NE(fields(*plain)[1], fields(*plain)[2]) << *plain;
}

TEST(RunGit, NeverPromptAsksNobodyAndGivesUpOnAStalledRemote) {
  // The caller's environment names askpass programs, an ssh command and
  // lenient HTTP limits, as an editor's integrated terminal or a user's
  // profile may.
  const ScopedEnv git_askpass("GIT_ASKPASS", "/opt/askpass");
  const ScopedEnv ssh_askpass("SSH_ASKPASS", "/opt/askpass");
  const ScopedEnv ssh_askpass_require("SSH_ASKPASS_REQUIRE", "force");
  const ScopedEnv credential_manager("GCM_INTERACTIVE", "always");
  const ScopedEnv ssh_command("GIT_SSH_COMMAND", "ssh -F /tmp/ssh_config");
  const ScopedEnv low_speed_time("GIT_HTTP_LOW_SPEED_TIME", "600");
  const StandInGit git(R"(printf '%s|%s|%s|%s|%s|%s %s' "${GIT_ASKPASS-unset}" "${SSH_ASKPASS-unset}" \
    "${SSH_ASKPASS_REQUIRE-unset}" "${GCM_INTERACTIVE-unset}" "${GIT_SSH_COMMAND-unset}" \
    "${GIT_HTTP_LOW_SPEED_LIMIT-unset}" "${GIT_HTTP_LOW_SPEED_TIME-unset}")");
  EXPECT_EQ(shown(run_git({}, std::nullopt, 10s, {})),
            "Ok(/opt/askpass|/opt/askpass|force|always|ssh -F /tmp/ssh_config|unset 600)");
  // An empty GIT_ASKPASS comes first for git and names no program; the
  // library's limits come before the user's own.
  const std::string options =
      " -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2";
  EXPECT_EQ(shown(run_git({}, std::nullopt, 10s, {.never_prompt = true})),
            "Ok(|unset|never|never|ssh" + options + " -F /tmp/ssh_config|1 10)");
  // The ssh command git would run, as the caller found it, outranks the
  // environment's.
  EXPECT_EQ(shown(run_git({}, std::nullopt, 10s, {.never_prompt = true, .ssh_command = "ssh -i key"})),
            "Ok(|unset|never|never|ssh" + options + " -i key|1 10)");
}

TEST(Watchdog, TerminatesOnlyAProcessThatOutlivesItsLimit) {
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds limit;
    std::optional<bool> fired;  // nothing: the watchdog is dropped unfinished
    int exit_code;
  };
  const Case kCases[] = {
      {"finished in time", "exit 3", 10s, false, 3},
      {"limit expired", "exec sleep 30", 100ms, true, 128 + SIGTERM},
      {"dropped unfinished", "exec sleep 30", 10s, std::nullopt, 128 + SIGTERM},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    auto child = platform::Process::spawn({.program = "sh", .args = {"-c", row.script}});
    ASSERT_TRUE(child) << child.error().message();
    const auto start = Clock::now();
    std::optional<Watchdog> watchdog(std::in_place, *child, row.limit);
    if (!row.fired) watchdog.reset();
    auto output = child->communicate(std::nullopt, 50ms);
    if (row.fired) {
      watchdog->finish();
      EXPECT_EQ(watchdog->fired(), *row.fired);
    }
    EXPECT_LT(Clock::now() - start, kPromptly);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->exit_code, row.exit_code);
  }
}

TEST(RunGit, ConcurrentCallsShareNothing) {
  // Descriptors this process was started with, without close-on-exec, reach
  // every child by design. Beyond those, `ls` may hold one descriptor, the
  // directory it lists; anything more leaked from another run.
  std::string inherited;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited += std::to_string(fd) + " ";
  }
  const ScopedEnv allowed("QEL_TEST_INHERITED_FDS", inherited);
  const StandInGit git(R"(ls /proc/self/fd | awk -v allowed=" 0 1 2 $QEL_TEST_INHERITED_FDS " '
  !index(allowed, " " $1 " ") { extra = extra " " $1; count++ }
  END { if (count > 1) { print "descriptors beyond the standard ones:" extra > "/dev/stderr"; exit 1 } }' || exit 1
echo "ok $1")");
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  const std::size_t before = open_descriptors();
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        for (int call = 0; call < kCalls; ++call) {
          const std::string tag = std::to_string(t) + "." + std::to_string(call);
          auto result = run_git({tag}, std::nullopt, 30s);
          if (result != "ok " + tag) failures[static_cast<std::size_t>(t)] += tag + ": " + shown(result) + "\n";
        }
      });
    }
  }
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace qel::test
