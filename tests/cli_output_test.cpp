// The program's output for people: on a terminal (a pseudo-terminal the
// test opens itself) and in a pipe, in the user's time zone or UTC, through
// the pager, and the words it uses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <regex>

#include "cli_run.hpp"
#include "common/platform/text.hpp"
#include "time_text.hpp"
#include "unit/agent_home.hpp"
#include "unit/git_servers.hpp"

namespace qel::test {
namespace {

using Json = nlohmann::json;
using platform::path_to_text;

// Which of qel's streams are the terminal; the others are pipes.
struct Streams {
  // Both members start as true, so `{}` puts all of the program's output on the terminal, and
  // `{.out = false}` moves standard output alone to a pipe.
  bool out = true;
  bool err = true;
};

// A stream that is the terminal leaves its own string empty: its text arrives in `terminal`, mixed
// with whatever else was written there. The three strings joined are therefore the whole output.
// `status` stays -1 when the run could not be set up.
struct TerminalRun {
  int status = -1;
  std::string terminal;  // all that reached the terminal, line ends as "\r\n"
  std::string out;       // standard output when it is a pipe
  std::string err;       // standard error when it is a pipe
};

// Reads every descriptor in `sources` until its end (or, for the terminal's
// master side, EIO once no process holds the terminal any more), calling
// `after_read` after each read.
void read_all(std::vector<std::pair<int, std::string*>> sources, const std::function<void()>& after_read) {
  // The poll list is built anew each round because ended sources are erased; entry n of `polled`
  // must describe entry n of `sources`. The timeout of -1 waits without limit, so the loop ends
  // only when every source has ended or poll fails.
  while (!sources.empty()) {
    std::vector<pollfd> polled;
    for (const auto& source : sources) polled.push_back({.fd = source.first, .events = POLLIN, .revents = 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return;
    }
    // Walks from the back: erasing entry `at` shifts only entries that this round has already
    // handled, so the lower indexes still match between the two lists.
    for (std::size_t at = polled.size(); at-- > 0;) {
      // Tests for any event, not just POLLIN: a closed far end can be reported as POLLHUP alone,
      // and it takes a read to see that end and drop the source.
      if (polled[at].revents == 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t got = ::read(polled[at].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sources[at].second->append(buffer.data(), static_cast<std::size_t>(got));
        // Called after the append, so the callback finds the new bytes already in the text it
        // searches.
        if (after_read) after_read();
      } else if (got == 0 || errno != EINTR) {
        ::close(sources[at].first);
        // Reached at end of file (0) and on any error but EINTR, which covers the EIO of a
        // terminal that nobody holds any more. The descriptor is closed here, so callers must not
        // close it again.
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
}

// A signal sent to qel once the terminal shows `shown`.
struct Interruption {
  // The text is looked for in all the terminal has received so far, not in the latest read alone.
  std::string shown;
  int signal = SIGINT;
};

// Runs qel with `args` with the chosen streams on a pseudo-terminal of its
// own (its controlling terminal), the others on pipes; standard input is
// the terminal too.
TerminalRun qel_on_terminal(const std::vector<std::string>& args, Streams streams = {},
                            std::optional<Interruption> interruption = std::nullopt) {
  TerminalRun run;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
  // itself.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  // ptsname may return a buffer that a later call overwrites, so the name is copied, and before
  // the fork: the child then needs no more than open.
  const std::string slave_name = ptsname(master);
  // -1 marks a pipe that was not made. The child's closing loop and the parent's list of sources
  // both skip such entries.
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if ((!streams.out && pipe(out.data()) != 0) || (!streams.err && pipe(err.data()) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  // `argv` will point into these strings, so all the words are in place before the first pointer
  // is taken; adding one later could move them.
  std::vector<std::string> words{QEL_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Must come before the open: a session leader without a controlling terminal gets one by
    // opening a terminal, and the child has to leave the test's session first.
    setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);  // the controlling terminal from now on
    // _exit rather than exit, so that the child neither runs the test program's exit handlers nor
    // flushes its copy of the parent's buffered output.
    if (slave < 0) _exit(126);
    dup2(slave, STDIN_FILENO);
    dup2(streams.out ? slave : out[1], STDOUT_FILENO);
    dup2(streams.err ? slave : err[1], STDERR_FILENO);
    // The standard streams now have their own duplicates, so the originals go. The comparison
    // skips the -1 of pipes that were not made as well as descriptors 0 to 2.
    for (const int fd : {slave, master, out[0], out[1], err[0], err[1]}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails, since a successful one does not return; 127 is also what a
    // shell reports for a command it cannot find.
    _exit(127);
  }
  std::vector<std::pair<int, std::string*>> sources{{master, &run.terminal}};
  for (auto [ends, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
    // No pipe was made for this stream: it is the terminal, which is already the first source.
    if (ends[0] < 0) continue;
    ::close(ends[1]);
    // The parent's copy of the write end has to be closed by now. While it stayed open, the pipe
    // would never reach its end and read_all would wait forever.
    sources.emplace_back(ends[0], text);
  }
  read_all(sources, [&] {
    // Searches the whole text because the awaited words may arrive split over two reads.
    if (interruption && run.terminal.find(interruption->shown) != std::string::npos) {
      ::kill(child, interruption->signal);
      // Forgotten once sent, so that later reads, which still find the words in the text, do not
      // send the signal again.
      interruption.reset();
    }
  });
  // Waits only after all output has been read. The other way round, a child with more output than
  // a pipe or terminal can hold would block in its write and never exit.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: death by SIGINT (2) gives 130. A program that itself exits
  // with 130 looks the same here.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Looks for the start of any escape sequence of the "ESC [" kind, so one that moves the cursor or
// clears the screen counts as colour too.
bool has_colour(const std::string& text) { return text.find("\x1b[") != std::string::npos; }

// The UTC stamp `seconds` from now.
std::string stamp_in(std::int64_t seconds) {
  // The cast drops the fraction of a second, so a stamp for 7200 s ahead can be slightly less than
  // that away. The tests that use it expect "in 2 h", which the rounding still gives at 7199 s.
  return format_stamp(Seconds(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(seconds))));
}

TEST(QelOutput, OneRoundingForEveryAgeAndWait) {
  // The rows sit on both sides of each rounding step, halves going up: 89 s is 1.48 min and shows
  // 1, 90 s is 1.5 and shows 2. A value that rounds up to a full larger unit takes that unit: 3570
  // s is 59.5 min, so 1 h, and 364.5 days count as 365, so 1 year.
  const struct {
    // Positive is ahead, negative is past. The smallest value has no positive counterpart in this
    // type, so it cannot simply be negated: 2^63 s over years of 365 days (31536000 s) is about
    // 292471208677.54, shown as ...678.
    std::int64_t seconds;
    const char* shown;
  } cases[] = {
      {0, "now"},
      {30, "in 30 s"},
      {-59, "59 s ago"},
      {60, "in 1 min"},
      {89, "in 1 min"},
      {90, "in 2 min"},
      {269, "in 4 min"},
      {270, "in 5 min"},
      {299, "in 5 min"},
      {300, "in 5 min"},
      {-300, "5 min ago"},
      {3570, "in 1 h"},
      {-7199, "2 h ago"},
      {86399, "in 1 day"},
      {3 * 86400, "in 3 days"},
      {364 * 86400 + 43199, "in 364 days"},
      {364 * 86400 + 43200, "in 1 year"},
      {-3 * 365 * 86400, "3 years ago"},
      {std::numeric_limits<std::int64_t>::min(), "292471208678 years ago"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(cli::relative_time(row.seconds), row.shown);
  }
}

TEST(QelOutput, TimesInTheUsersZoneWithTheirAgeOrInUtc) {
  AgentHome home;
  // A retry still two hours off keeps the home in its back-off, which is why the JSON status below
  // is expected to exit with 1.
  const std::string retry = stamp_in(2 * 3600);
  // The failure is at a fixed moment, so its clock time can be written out in the rows. Its age
  // grows with the calendar, so those rows stop at the opening bracket.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled,
                                   .remote_url = path_to_text(home.remote()),
                                   .consecutive_failures = 1,
                                   .last_failure_ts = "2001-01-01T00:00:00Z",
                                   .last_failure_reason = "timeout",
                                   .next_retry_after_ts = retry}));
  const struct {
    // POSIX zone strings count west as positive: "XYZ-5:30" is 5 h 30 min ahead of UTC, so
    // midnight shows as 05:30, while "XYZ+3" is three hours behind and shows 21:00 of the day
    // before. Offsets spelled out like this need no zone database.
    const char* tz;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"XYZ-5:30", {"status"}, "  last failure: 2001-01-01 05:30:00 +05:30 ("},
      {"XYZ+3", {"status"}, "  last failure: 2000-12-31 21:00:00 -03:00 ("},
      {"XYZ-5:30", {"--utc", "status"}, "  last failure: 2001-01-01 00:00:00 UTC ("},
      {"XYZ+3", {"status", "--utc"}, "  last failure: 2001-01-01 00:00:00 UTC ("},
      {"XYZ+3", {"status", "--utc"}, " UTC (in 2 h)\n"},
      {"XYZ-5:30", {"status"}, " +05:30 (in 2 h)\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.shown);
    const ScopedEnv tz("TZ", row.tz);
    const ProgramRun run = qel(row.args);
    EXPECT_NE(run.out.find(row.shown), std::string::npos) << run.out;
    // Checked in each row, so under both zones: the stamp must come back exactly as it was saved.
    EXPECT_EQ(qel_json({"status", "--json"}, 1)["sync"]["next_retry_after_ts"], retry) << "JSON keeps UTC stamps";
  }
}

TEST(QelOutput, ColourOnATerminalUnlessToldOtherwise) {
  AgentHome home;
  const struct {
    const char* name;
    // No value means the variable is unset, which differs from set but empty: the empty one does
    // not turn colour off.
    std::optional<std::string> no_colour;
    std::vector<std::string> options;
    Streams terminal;
    bool out_coloured;
    bool err_coloured;
  } cases[] = {
      {"a terminal", std::nullopt, {}, {}, true, true},
      {"pipes", std::nullopt, {}, {.out = false, .err = false}, false, false},
      {"stdout a pipe", std::nullopt, {}, {.out = false, .err = true}, false, true},
      {"stderr a pipe", std::nullopt, {}, {.out = true, .err = false}, true, false},
      {"NO_COLOR", "1", {}, {}, false, false},
      {"NO_COLOR empty", "", {}, {}, true, true},
      {"always over NO_COLOR", "1", {"--color=always"}, {}, true, true},
      {"always in pipes", std::nullopt, {"--color", "always"}, {.out = false, .err = false}, true, true},
      {"never", std::nullopt, {"--color=never"}, {}, false, false},
      {"auto", "1", {"--color=auto"}, {}, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv no_colour("NO_COLOR", row.no_colour);
    // "healthy" on standard output, an error on standard error.
    std::vector<std::string> status_args = row.options;
    // The options stand before the command, which also shows that --color is accepted there.
    status_args.push_back("status");
    std::vector<std::string> log_args = row.options;
    // No agent is called ghost, so this run has an error to report on standard error. Two runs are
    // needed because the terminal mixes both streams, and each must be judged alone.
    log_args.insert(log_args.end(), {"log", "ghost"});
    const TerminalRun status = qel_on_terminal(status_args, row.terminal);
    const TerminalRun log = qel_on_terminal(log_args, row.terminal);
    // Looks where the stream went: into the terminal's text when the row left it there, otherwise
    // into its pipe.
    EXPECT_EQ(has_colour(row.terminal.out ? status.terminal : status.out), row.out_coloured)
        << status.terminal << status.out;
    EXPECT_EQ(has_colour(row.terminal.err ? log.terminal : log.err), row.err_coloured) << log.terminal << log.err;
  }
  const ProgramRun bad = qel({"--color=sometimes", "status"});
  // Status 2 is that of a bad command line; 1 would mean that the command ran and met a problem.
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("qel: --color: must be auto, always or never\n")) << bad.err;
}

TEST(QelOutput, SyncProgressIsClearedBeforeTheOutcomeAndNeverNearAPipe) {
  AgentHome home;
  home.commit("bravo", "a.md", "first");
  home.commit("tolvo", "a.md", "first");
  // Without colour the terminal's text holds no escape sequences, so it can be compared word for
  // word.
  const ScopedEnv no_colour("NO_COLOR", "1");
  TerminalRun run = qel_on_terminal({"sync"});
  EXPECT_EQ(run.status, 0) << run.terminal;
  const std::string progress = "[2/2] tolvo: push (at most 30 s) ...";
  const std::size_t shown = run.terminal.find(progress);
  ASSERT_NE(shown, std::string::npos) << run.terminal;
  // The line is wiped by returning to its start, writing as many blanks as it had characters (36
  // here) and returning again. The search starts at the push line, so the wiping found is one that
  // came after it.
  EXPECT_NE(run.terminal.find("\r" + std::string(progress.size(), ' ') + "\rtolvo: synced\r\n", shown),
            std::string::npos)
      << "cleared before the outcome: " << run.terminal;
  EXPECT_NE(run.terminal.find("\rbravo: synced\r\n"), std::string::npos) << run.terminal;

  // The reader of a pipe writes to the terminal whenever it likes: no
  // progress line to run into. Nor any in a pipe of standard error.
  for (const Streams streams : {Streams{.out = false, .err = true}, Streams{.out = true, .err = false}}) {
    run = qel_on_terminal({"sync"}, streams);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.terminal.find("[1/2]"), std::string::npos) << run.terminal;
    // Joining all three texts also proves that nothing else was written anywhere. The terminal
    // turns "\n" into "\r\n" and a pipe does not, hence the two expectations.
    EXPECT_EQ(run.out + run.err + run.terminal,
              streams.out ? "bravo: synced\r\ntolvo: synced\r\n" : "bravo: synced\ntolvo: synced\n");
  }
}

// Ended by a signal while the progress line shows (Ctrl+C at a remote that
// does not answer), qel takes the line away before it ends, so the shell's
// prompt does not run into it.
TEST(QelOutput, SyncProgressIsClearedWhenInterrupted) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  // Accepts no conversation, so the fetch hangs and its progress line is still showing when the
  // signal arrives. It has to outlive the run below.
  const BlackHole hole;
  ASSERT_FALSE(
      save_sync_settings({.state = SyncState::Enabled, .remote_url = git_daemon_url(hole.port(), "agents.git")}));
  const ScopedEnv no_colour("NO_COLOR", "1");
  const std::string progress = "[1/1] tolvo: fetch (at most 30 s) ...";
  const TerminalRun run = qel_on_terminal({"sync", "--now"}, {}, Interruption{progress});
  EXPECT_EQ(run.status, 128 + SIGINT) << run.terminal;
  // Nothing may follow the wiped line. The signal comes from kill and not from a typed Ctrl+C, so
  // the terminal adds no "^C" of its own.
  EXPECT_TRUE(run.terminal.ends_with(progress + "\r" + std::string(progress.size(), ' ') + "\r")) << run.terminal;
}

TEST(QelOutput, LogGoesThroughTheChosenPagerOnATerminalOnly) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first payload");
  StandIns bin;
  const fs::path paged = home.home.path() / "paged";
  fs::create_directory(paged);
  for (const char* pager : {"qel-pager", "pager", "less"}) {
    bin.add(pager,
            "echo \"$*\" > '" + path_to_text(paged / pager) + ".args'; cat > '" + path_to_text(paged / pager) + "'");
  }
  const struct {
    const char* name;
    // Unset and empty differ here too: an unset QEL_PAGER lets PAGER decide, an empty one means no
    // pager even though PAGER names one.
    std::optional<std::string> qel_pager;
    std::optional<std::string> pager;
    std::vector<std::string> options;
    bool on_terminal;
    std::optional<std::string> used;  // the stand-in that got the log
    std::string arguments;
  } cases[] = {
      {"QEL_PAGER first", "qel-pager", "pager", {}, true, "qel-pager", ""},
      {"then PAGER", std::nullopt, "pager", {}, true, "pager", ""},
      {"then less -FRX", std::nullopt, std::nullopt, {}, true, "less", "-FRX"},
      {"arguments kept", "qel-pager -x", "pager", {}, true, "qel-pager", "-x"},
      {"empty QEL_PAGER", "", "pager", {}, true, std::nullopt, ""},
      {"PAGER cat", std::nullopt, "cat", {}, true, std::nullopt, ""},
      {"--no-pager", "qel-pager", std::nullopt, {"--no-pager"}, true, std::nullopt, ""},
      {"a pipe", "qel-pager", "pager", {}, false, std::nullopt, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Clears the texts of the row before, or an old file would count as a pager used now. The
    // .args files may stay: only that of the pager just used is read, and it has been written
    // over.
    for (const char* pager : {"qel-pager", "pager", "less"}) fs::remove(paged / pager);
    const ScopedEnv qel_pager("QEL_PAGER", row.qel_pager);
    const ScopedEnv pager("PAGER", row.pager);
    std::vector<std::string> args{"log", "tolvo"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const TerminalRun run = qel_on_terminal(args, {.out = row.on_terminal, .err = true});
    EXPECT_EQ(run.status, 0) << run.terminal;
    std::vector<std::string> used;
    for (const char* name : {"qel-pager", "pager", "less"}) {
      if (fs::exists(paged / name)) used.emplace_back(name);
    }
    // Compares the whole list, so a second pager started by mistake fails the row as well.
    EXPECT_EQ(used, row.used ? std::vector<std::string>{*row.used} : std::vector<std::string>{});
    const std::string shown = row.used ? read_text(paged / *row.used) : run.terminal + run.out;
    EXPECT_NE(shown.find("  first payload"), std::string::npos) << shown;
    // Only the terminal makes "\r\n" of a line end, so its presence tells that the log went there
    // and not into a pager's file or a pipe.
    EXPECT_EQ(shown.find("\r\n") != std::string::npos, !row.used && row.on_terminal) << "written to the terminal";
    if (row.used) {
      EXPECT_EQ(read_text(paged / (*row.used + ".args")), row.arguments + "\n");
    }
  }

  // Without less installed and no pager chosen, the text stays on the
  // terminal rather than going to a shell that cannot find less.
  const TempDir only_git;
  fs::create_symlink(git_ok(home.home.path(), {"--exec-path"}) + "/git", only_git.path() / "git");
  const ScopedEnv path("PATH", path_to_text(only_git.path()));
  const ScopedEnv qel_pager("QEL_PAGER", std::nullopt);
  const ScopedEnv pager("PAGER", std::nullopt);
  const TerminalRun run = qel_on_terminal({"log", "tolvo"});
  EXPECT_EQ(run.status, 0) << run.terminal;
  EXPECT_NE(run.terminal.find("  first payload\r\n"), std::string::npos) << run.terminal;
}

// On a terminal a change is coloured like git's and paged; a file is shown
// as text, or said to be binary rather than written to the screen.
TEST(QelOutput, DiffIsColouredAndPagedAndShowKeepsBinaryOffTheScreen) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first payload");
  // The length is given because the text holds a zero byte, which would otherwise end it: six
  // characters are written and the literal's own terminator makes seven, the size the message
  // below states.
  write_text(home.worktree("tolvo") / "data.bin", std::string("\x1b[2J\0\xff", 7));
  // Made between the two text commits, so the file is at ~1 and the last commit, which `diff`
  // shows, does not touch it.
  ASSERT_TRUE(commit_agent_files("tolvo", {"data.bin"}, "binary", std::chrono::seconds(10)));
  home.commit("tolvo", "a.md", "second payload");
  StandIns bin;
  const fs::path paged = home.home.path() / "paged";
  bin.add("qel-pager", "cat > '" + path_to_text(paged) + "'");
  const ScopedEnv qel_pager("QEL_PAGER", "qel-pager");

  TerminalRun run = qel_on_terminal({"diff", "tolvo"});
  EXPECT_EQ(run.status, 0) << run.terminal;
  const std::string coloured = read_text(paged);
  // Red for the removed line and green for the added one. What stands between the "+" and its text
  // is left open, so the added line is checked in two parts.
  EXPECT_NE(coloured.find("\x1b[31m-first payload\x1b[m\n\x1b[32m+"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("second payload\x1b[m\n"), std::string::npos) << coloured;
  run = qel_on_terminal({"diff", "tolvo", "--color=never", "--no-pager"});
  EXPECT_NE(run.terminal.find("\r\n-first payload\r\n+second payload\r\n"), std::string::npos) << run.terminal;
  EXPECT_FALSE(has_colour(run.terminal)) << run.terminal;

  run = qel_on_terminal({"show", "tolvo", "~0", "a.md"});
  EXPECT_EQ(run.terminal, "second payload\r\n");
  run = qel_on_terminal({"show", "tolvo", "~1", "data.bin"});
  EXPECT_EQ(run.status, 0);
  // The exact comparison also shows that no byte of the file, which begins with a sequence that
  // clears the screen, reached the terminal.
  EXPECT_EQ(run.terminal,
            "data.bin at ~1 is binary (7 bytes): qel show writes it to a pipe or a file (qel show tolvo \"~1\" "
            "\"data.bin\" > FILE)\r\n");
}

// A pager that cannot start or fails at once does not cost the user the
// log: it is written without the pager, after one line that says why. A
// pager the user quits (status 0) is not one that failed.
TEST(QelOutput, LogIsShownWithoutAPagerThatFails) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first payload");
  const struct {
    const char* name;
    std::optional<std::string> qel_pager;
    std::optional<std::string> pager;
    std::string said;  // empty: nothing said, nothing shown
  } cases[] = {
      {"QEL_PAGER not found", "/nonexistent/pager", "less",
       "qel: the pager \"/nonexistent/pager\" (QEL_PAGER) was not found; the text follows without it\r\n"},
      {"PAGER false", std::nullopt, "false",
       "qel: the pager \"false\" (PAGER) failed (exit status 1); the text "
       "follows without it\r\n"},
      {"quit at once", "true", std::nullopt, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv qel_pager("QEL_PAGER", row.qel_pager);
    const ScopedEnv pager("PAGER", row.pager);
    const ScopedEnv no_colour("NO_COLOR", "1");
    const TerminalRun run = qel_on_terminal({"log", "tolvo"});
    EXPECT_EQ(run.status, 0) << run.terminal;
    if (row.said.empty()) {
      // `true` exits with 0 without reading anything. That counts as the user leaving the pager,
      // so the log is not written a second time.
      EXPECT_EQ(run.terminal, "");
      continue;
    }
    const std::size_t said = run.terminal.find(row.said);
    ASSERT_NE(said, std::string::npos) << run.terminal;
    // The expression is tied to both ends of what follows the message: the payload commit and the
    // seed commit, each once, and nothing after them.
    EXPECT_TRUE(std::regex_search(run.terminal.substr(said + row.said.size()),
                                  std::regex("^[0-9a-f]{10}  [^\r]*first payload\r\n[0-9a-f]{10} [^\r]*init: "
                                             "tracked seed\r\n$")))
        << run.terminal;
  }
}

TEST(QelOutput, LogLinesFitEightyColumnsWithTheContextOnRequest) {
  AgentHome home;
  TempDir projects;
  const fs::path project = projects.path() / "my shop";
  make_repository(project, {"fix the basket"});
  const std::string head = git_ok(project, {"rev-parse", "HEAD"});
  // With 149 characters the subject cannot fit beside the id and the age, so the line has to be
  // cut.
  const std::string subject = "a subject far longer than any line of a terminal " + std::string(100, 'x');
  {
    // The commit takes its project, branch and head from the current directory and its machine
    // from the variable; both are put back when the block ends.
    const CurrentDir inside(project);
    const ScopedEnv machine("COMPUTERNAME", "box 7");
    home.commit("tolvo", "a.md", subject);
  }
  const std::string sha = git_ok(home.seed(), {"rev-parse", "a-tolvo"});
  const std::string seed = git_ok(home.seed(), {"rev-parse", "a-tolvo~1"});

  const ProgramRun run = qel({"log", "tolvo"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The age may be "now", some seconds or a minute, so that a slow run of the test does not fail
  // it.
  const std::regex line("([0-9a-f]{10})  (now|\\d+ s ago|1 min ago) +(.*)");
  std::smatch parts;
  const std::string first = run.out.substr(0, run.out.find('\n'));
  ASSERT_TRUE(std::regex_match(first, parts, line)) << run.out;
  EXPECT_EQ(parts[1], sha.substr(0, 10));
  EXPECT_TRUE(parts[3].str().starts_with("a subject far longer")) << first;
  EXPECT_TRUE(first.ends_with("xx…")) << first;
  // The ellipsis takes three bytes in UTF-8 but one column, so a line of 82 bytes is 80 columns
  // wide: 82 - 3 + 1.
  EXPECT_EQ(first.size() - std::string("…").size() + 1, 80u) << first;
  const std::string second = run.out.substr(first.size() + 1);
  EXPECT_TRUE(std::regex_match(second, std::regex(seed.substr(0, 10) + "  .* +init: tracked seed\n"))) << second;

  const ProgramRun long_run = qel({"--utc", "log", "-v", "tolvo"});
  // Turns the commit's stamp into the form shown: the "T" at index 10 becomes a blank and the zone
  // after 19 characters is dropped. Machine and project are in quotes here because they hold a
  // blank.
  EXPECT_NE(long_run.out.find("\n    time: " + home.commit_time("a-tolvo").replace(10, 1, " ").substr(0, 19) +
                              " UTC  machine: \"box 7\"  project: \"my shop\"  branch: " +
                              git_ok(project, {"branch", "--show-current"}) + "  head: " + head.substr(0, 10) +
                              " \"fix the basket\"\n"),
            std::string::npos)
      << long_run.out;
  // The seed commit was not made from a project, so its time stands alone.
  EXPECT_TRUE(std::regex_search(long_run.out, std::regex("init: tracked seed\n    time: [^\n]* UTC\n$")))
      << long_run.out;

  const Json log = qel_json({"log", "tolvo", "--json"}, 0);
  ASSERT_EQ(log.size(), 2u);
  // JSON is for programs: full ids and the uncut subject, unlike the lines above.
  EXPECT_EQ(log[0], (Json{{"sha", sha},
                          {"time", home.commit_time("a-tolvo")},
                          {"subject", subject},
                          {"context",
                           {{"machine", "box 7"},
                            {"project", "my shop"},
                            {"branch", git_ok(project, {"branch", "--show-current"})},
                            {"head_sha", head},
                            {"head_subject", "fix the basket"}}}}));
  EXPECT_EQ(log[1]["context"], nullptr);
  EXPECT_EQ(log[1]["subject"], "init: tracked seed");
}

TEST(QelOutput, QuietSyncSaysOnlyProblems) {
  AgentHome home;
  home.commit("bravo", "a.md", "first");
  home.commit("tolvo", "a.md", "first");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"sync", "-q"}, 0, ""},
      {{"sync", "--quiet", "tolvo", "ghost"}, 1, "ghost: no such agent (no worktree, no branch)\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.out);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
  }
  // Saying nothing is not doing nothing: the quiet runs did push the commit.
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), git_ok(home.seed(), {"rev-parse", "a-tolvo"}));
}

TEST(QelOutput, ABackOffIsSaidOnceForAllTheAgentsItHolds) {
  AgentHome home;
  for (const char* agent : {"alpha", "bravo", "tolvo"}) home.commit(agent, "a.md", "first");
  const std::string retry = stamp_in(2 * 3600);
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled,
                                   .remote_url = path_to_text(home.remote()),
                                   .consecutive_failures = 1,
                                   .last_failure_ts = stamp_in(-60),
                                   .last_failure_reason = "timeout",
                                   .next_retry_after_ts = retry}));
  const ScopedEnv tz("TZ", "UTC0");
  const ProgramRun run = qel({"--utc", "sync"});
  EXPECT_EQ(run.status, 1);
  // Picks date and time out of the stored stamp: characters 0 to 9 and 11 to 18. Being compared
  // whole, the output can hold no line per agent.
  EXPECT_EQ(run.out, "backing off until " + retry.substr(0, 10) + " " + retry.substr(11, 8) +
                         " UTC (in 2 h): 3 agents not synced; qel sync --now tries at once\n");
}

TEST(QelOutput, FailureReasonsInPlainWordsAndStoredAsTheyAre) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"spawn-failed", "git could not be started"},           {"timeout", "git did not finish in time"},
      {"remote-404", "the remote repository does not exist"}, {"nonzero: fatal: no way", "git failed: fatal: no way"},
      {"io: Broken pipe", "input/output error: Broken pipe"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.stored);
    // A failure 60 s old shows as "1 min ago" until it is 90 s old, which leaves each row about
    // half a minute to run.
    ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled,
                                     .remote_url = path_to_text(home.remote()),
                                     .consecutive_failures = 1,
                                     .last_failure_ts = stamp_in(-60),
                                     .last_failure_reason = row.stored}));
    const ProgramRun run = qel({"status"});
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\n  last failure: [^\n]*\\(1 min ago\\): " + std::string(row.shown) + "\n")))
        << run.out;
    // The words are for people only; JSON gives the stored code, which a program can compare.
    EXPECT_EQ(qel_json({"status", "--json"}, 1)["sync"]["last_failure_reason"], row.stored);
  }

  // A sync names the step that failed.
  const std::string gone = path_to_text(home.home.path() / "gone.git");
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = gone}));
  const ProgramRun run = qel({"sync"});
  EXPECT_TRUE(run.out.starts_with("tolvo: fetch failed: fatal: '" + gone + "' does not appear to be a git "))
      << run.out;
  // The same failure is kept with the prefix "nonzero: " and shown without it, after the name of
  // the step.
  EXPECT_TRUE(load_sync_settings().last_failure_reason.value_or("").starts_with("nonzero: fatal: '" + gone + "'"));
}

}  // namespace
}  // namespace qel::test
