// The command-line program qel, run as a child the way a person runs it, in
// temporary homes that the tests fill through the library.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "cli_run.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "common/sync/retry_rules.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"
#include "unit/agent_home.hpp"
#include "unit/doctor_shapes.hpp"
#include "unit/git_servers.hpp"
#include "unit/refusing_remote.hpp"
#include "unit/run_marker.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::path_to_text;

// A stamp as qel --utc shows it: "2026-05-04T09:15:02Z" as
// "2026-05-04 09:15:02 UTC".
std::string shown_utc(const std::string& stamp) { return stamp.substr(0, 10) + " " + stamp.substr(11, 8) + " UTC"; }

TEST(QelProgram, VersionAndHelpOfEveryCommand) {
  const ProgramRun version = qel({"--version"});
  EXPECT_EQ(version.status, 0);
  // QEL_VERSION is a string literal joined to its neighbours when compiled, so the whole output is
  // compared, line end included.
  EXPECT_EQ(version.out, "qel " QEL_VERSION "\n");
  // The rows take in commands within commands (sync enable) and the short form -h as well as
  // --help.
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: qel [OPTIONS] [COMMAND]"},
      {{"status", "--help"}, "Usage: qel status [OPTIONS]"},
      {{"sync", "--help"}, "Usage: qel sync [OPTIONS] [ID...] [COMMAND]"},
      {{"sync", "enable", "--help"}, "Usage: qel sync enable [OPTIONS] URL"},
      {{"sync", "disable", "-h"}, "Usage: qel sync disable [OPTIONS]"},
      {{"doctor", "--help"}, "Usage: qel doctor [OPTIONS]"},
      {{"log", "--help"}, "Usage: qel log [OPTIONS] ID"},
      {{"show", "--help"}, "Usage: qel show [OPTIONS] ID REV PATH"},
      {{"diff", "--help"}, "Usage: qel diff [OPTIONS] ID [REV...]"},
      {{"restore", "--help"}, "Usage: qel restore [OPTIONS] ID REV [PATH...]"},
      {{"help", "--help"}, "Usage: qel help [OPTIONS] [COMMAND...]"},
      {{"completion", "--help"}, "Usage: qel completion [OPTIONS] SHELL"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.usage);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, 0);
    // Only the usage line is held fixed; the rest of a help text can change without touching this
    // table.
    EXPECT_NE(run.out.find(row.usage), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(QelProgram, ABadCommandLineIsStatusTwoWithTheReason) {
  // An empty home of its own, so that a command which ran in spite of its bad line would leave
  // something to find in it.
  const TempHome home;
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"bogus"}, "qel: unknown command 'bogus' (qel help lists them)"},
      {{"status", "--verbose"}, "qel: unknown option '--verbose' for status"},
      {{"doctor", "now"}, "qel: doctor: unexpected argument 'now'"},
      {{"log"}, "qel: log: missing agent ID"},
      {{"log", "a b"}, "qel: log: ID: invalid id: \"a b\" (must match [A-Za-z0-9_-]+)"},
      {{"log", "tolvo", "-n", "0"}, "qel: log: --max-count: must be a whole number of 1 or more"},
      {{"log", "tolvo", "-n", "x"}, "qel: log: --max-count: must be a whole number of 1 or more"},
      {{"sync", "a/b"}, "qel: sync: ID: invalid id: \"a/b\" (must match [A-Za-z0-9_-]+)"},
      {{"sync", "enable"}, "qel: sync enable: missing remote URL"},
      {{"sync", "enable", ""}, "qel: sync enable: URL: must not be empty"},
      {{"sync", "enable", "--", "-x"},
       "qel: sync enable: URL: must not start with '-' (git would read it as an option)"},
      {{"sync", "enable", "a\tb"}, "qel: sync enable: URL: must not hold control characters"},
      {{"sync", "enable", "r.git", "s.git"}, "qel: sync enable: unexpected argument 's.git'"},
      // Agent ids and the options of a sync run do not go with enable or
      // disable, before them or after.
      {{"sync", "tolvo", "disable"}, "qel: sync disable: takes no agent ID ('tolvo')"},
      {{"sync", "a", "b", "c", "enable", "r.git"}, "qel: sync enable: takes no agent ID ('a')"},
      {{"sync", "--now", "disable"}, "qel: unknown option '--now' for sync disable"},
      {{"sync", "enable", "r.git", "--now"}, "qel: unknown option '--now' for sync enable"},
      {{"sync", "-q", "enable", "r.git"}, "qel: unknown option '--quiet' for sync enable"},
      {{"sync", "disable", "--quiet"}, "qel: unknown option '--quiet' for sync disable"},
  };
  // Each row expects the error alone: nothing on standard output and exactly one line on standard
  // error.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.error);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(row.error) + "\n");
  }
  // The command line is refused before anything is written, even for sync enable, whose purpose is
  // to save settings.
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{}) << "nothing ran";
}

TEST(QelProgram, AFailureOfTheLibraryIsStatusOneWithTheReason) {
  const TempHome home;
  // A plain file where a directory is needed: a home below it fails with "Not a directory".
  write_text(home.path() / "a-file", "");
  // A directory in the place of settings.json lets the home itself work but makes each attempt to
  // save the settings fail.
  fs::create_directory(home.path() / "settings.json");
  const struct {
    std::vector<std::string> args;
    // Without a value the row stays in the temporary home, whose settings.json cannot be written;
    // with one it goes to a home that cannot be made.
    std::optional<std::string> qel_home;
    std::string error;
  } cases[] = {
      {{"status"},
       path_to_text(home.path() / "a-file" / "home"),
       "qel: the home " + path_to_text(home.path() / "a-file" / "home") +
           " (from QEL_HOME) cannot be made or read: Not a directory\n"},
      {{"sync", "enable", "r.git"},
       path_to_text(home.path() / "a-file" / "home"),
       "qel: Failed to create QEL_HOME directory: Not a directory (at " +
           path_to_text(home.path() / "a-file" / "home") + ")\n"},
      {{"sync", "enable", "r.git"},
       std::nullopt,
       "qel: cannot save settings.json: Is a directory; nothing was changed\n"},
      {{"sync", "disable"}, std::nullopt, "qel: cannot save settings.json: Is a directory\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.error);
    // Built only for rows that name another home. It lives for one turn of the loop, so the next
    // row starts from the temporary home again.
    std::optional<ScopedEnv> elsewhere;
    if (row.qel_home) elsewhere.emplace("QEL_HOME", *row.qel_home);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The whole text is compared, so the messages must keep the system's reason and, for a failed
    // enable, the words that nothing was changed.
    EXPECT_EQ(run.err, row.error);
  }
}

// A missing home (a mistyped QEL_HOME) is said as such by every command
// that needs one, with its path and the variable that chose it; status
// --json prints its object all the same. Nothing is created.
TEST(QelProgram, ReadingCommandsCreateNothingAndSayTheHomeIsMissing) {
  // Neither of the two paths below it is created, so the directory has to be just as empty after
  // each command.
  const TempDir dir;
  const std::string mistyped = path_to_text(dir.path() / "mistyped");
  const std::string user_home = path_to_text(dir.path() / "me");
  const std::string missing = " does not exist: nothing has been kept there yet, or ";
  const struct {
    const char* name;
    // Without a value QEL_HOME is unset and the home follows from HOME.
    std::optional<std::string> qel_home;
    std::vector<std::string> args;
    // Holds the beginning of the message only, up to where it goes on to other explanations.
    std::string error;  // empty: the doctor, which reports on standard output
    bool json = false;  // a JSON object on standard output
  } cases[] = {
      {"status", mistyped, {"status"}, "qel: the home " + mistyped + " (from QEL_HOME)" + missing},
      {"status --json",
       mistyped,
       {"status", "--json"},
       "qel: the home " + mistyped + " (from QEL_HOME)" + missing,
       true},
      {"log", mistyped, {"log", "tolvo"}, "qel: the home " + mistyped + " (from QEL_HOME)" + missing},
      {"sync", mistyped, {"sync"}, "qel: the home " + mistyped + " (from QEL_HOME)" + missing},
      {"sync of an agent",
       mistyped,
       {"sync", "--now", "tolvo"},
       "qel: the home " + mistyped + " (from QEL_HOME)" + missing},
      {"doctor", mistyped, {"doctor"}, ""},
      {"status of the default home",
       std::nullopt,
       {"status"},
       "qel: the home " + user_home + "/.local/share/qel (from HOME)" + missing},
      {"doctor of the default home", std::nullopt, {"doctor"}, ""},
  };
  // Unset because the rows of the default home expect the one below HOME, in .local/share; a value
  // from the user's own environment could lead elsewhere.
  const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  const ScopedEnv home("HOME", user_home);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ScopedEnv qel_home("QEL_HOME", row.qel_home);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, 1);
    if (row.error.empty()) {
      // A missing home is one of the things the doctor looks for, so it reports it as a finding
      // rather than as an error of its own.
      EXPECT_NE(run.out.find("PROBLEM  home "), std::string::npos) << run.out;
    } else {
      EXPECT_TRUE(run.err.starts_with(row.error)) << run.err;
      // The first line end being the last character means that there is exactly one line.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    if (row.json) {
      const Json status = Json::parse(run.out, nullptr, false);
      // The JSON repeats the message without its "qel: " in front (5 characters) and its line end:
      // from an error of 100 characters it takes the 94 that start at index 5.
      EXPECT_EQ(status["home"], (Json{{"path", mistyped},
                                      {"source", "QEL_HOME"},
                                      {"exists", false},
                                      {"problem", run.err.substr(5, run.err.size() - 6)}}))
          << run.out;
      EXPECT_EQ(status["sync"]["settings_file"], "missing");
      EXPECT_EQ(status["agents"], Json::array());
    } else if (!row.error.empty()) {
      EXPECT_EQ(run.out, "");
    }
    // Checked after every row: even sync and the doctor must not make the home, or a mistyped name
    // would look like a real, empty one next time.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(QelProgram, StatusOfANewHome) {
  const TempHome home;
  const ProgramRun run = qel({"status"});
  // Sync that was never set up is no problem, so the status is 0, unlike that of a home that is
  // missing.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "home: " + path_to_text(home.path()) +
                         " (from QEL_HOME)\nsync: off (unset); qel sync enable URL turns it on\n"
                         "secret guard: on; agent commits are scanned for secrets while sync is enabled\n"
                         "no agents or projects yet\n");
  const Json status = qel_json({"status", "--json"}, 0);
  // Compares the whole object, so a member added to or removed from the JSON status has to be
  // changed here as well. The home's path is pasted in unescaped, which holds as long as it has no
  // quote or backslash.
  EXPECT_EQ(status, Json::parse(R"({
    "home": {"path": ")" + path_to_text(home.path()) +
                                R"(", "source": "QEL_HOME", "exists": true, "problem": null},
    "sync": {"settings_file": "missing", "state": "unset", "health": "off", "remote_url": null, "consecutive_failures": 0,
             "recovered_aborts": 0, "last_failure_ts": null, "last_failure_reason": null,
             "next_retry_after_ts": null, "retry_in_seconds": null, "refused_push": null, "agent_troubles": []},
    "background": {"enabled": false, "running": false, "running_since": null, "waiting": [],
                   "waiting_since": null, "last_finished": null, "last_synced": 0, "last_failed": 0},
    "secret_guard": {"enabled": true, "scanning": false, "allowed_paths": {}},
    "agents": [], "projects": []})"));
}

TEST(QelProgram, EnableCommitStatusSync) {
  AgentHome home;
  // Puts the settings back to their defaults, as the fixture begins with sync enabled; enable then
  // has a first use to report.
  ASSERT_FALSE(save_sync_settings({}));
  const std::string remote = path_to_text(home.remote());
  ProgramRun run = qel({"sync", "enable", remote});
  EXPECT_EQ(run.status, 0) << run.err;
  // With no agent yet there is no tracked repository whose origin could be set, so the message
  // puts that off until a worktree is made.
  EXPECT_EQ(run.out, "sync enabled with " + remote +
                         "; the failure record is cleared\n"
                         "origin: no tracked repository yet; each worktree gets origin when it is made\n"
                         "remote: answers\n");
  home.commit("tolvo", "notes.md", "update notes");
  // Taken from the agent's branch before any sync. The same id is expected in the status and,
  // after the push, at the remote.
  const std::string sha = git_ok(home.seed(), {"rev-parse", "a-tolvo"});

  Json status = qel_json({"status", "--json"}, 0);
  EXPECT_EQ(status["sync"]["health"], "healthy");
  EXPECT_EQ(status["sync"]["remote_url"], remote);
  // ASSERT rather than EXPECT: the checks that follow index the first agent.
  ASSERT_EQ(status["agents"].size(), 1u);
  EXPECT_EQ(status["agents"][0]["id"], "tolvo");
  EXPECT_EQ(status["agents"][0]["branch"], "a-tolvo");
  EXPECT_EQ(status["agents"][0]["path"], path_to_text(home.worktree("tolvo")));
  EXPECT_EQ(status["agents"][0]["last_commit"]["sha"], sha);
  EXPECT_EQ(status["agents"][0]["last_commit"]["subject"], "update notes");
  EXPECT_EQ(status["agents"][0]["worktree_missing"], false);
  EXPECT_EQ(status["agents"][0]["ahead"], nullptr) << "committed without the sync: never pushed";
  EXPECT_EQ(status["agents"][0]["last_reached"], nullptr);
  EXPECT_EQ(status["agents"][0]["rebase_in_progress"], false);
  EXPECT_EQ(status["agents"][0]["sync_stashes"], 0);

  run = qel({"sync"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tolvo: synced\n");
  EXPECT_EQ(run.err, "");
  // The remote holds the same commit, not a rewritten one.
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), sha);

  run = qel({"status", "--utc"});
  EXPECT_EQ(run.status, 0);
  const std::string time = status["agents"][0]["last_commit"]["time"];
  // Asked for again because the agent had reached no remote when the first status was taken. The
  // commit's time has not changed since, so the older object still serves for that.
  const std::string reached = qel_json({"status", "--json"}, 0)["agents"][0]["last_reached"];
  // Two runs of qel lie between the sync and this check, so the age may already be some seconds.
  const std::string age = "\\((now|\\d+ s ago)\\)";
  // The expected text is an expression only because of the ages; date and time are taken from the
  // JSON, so both forms of the status must agree.
  EXPECT_TRUE(std::regex_search(
      run.out,
      std::regex("sync: healthy\n  remote: " + remote +
                 "\nsecret guard: on: agent commits are scanned for secrets before they are made"
                 "\nagent tolvo \\(branch a-tolvo\\)\n  last commit: " +
                 shown_utc(time) + " " + age + "  update notes\n  up to date with the remote as last reached " +
                 shown_utc(reached) + " " + age + "\n")))
      << run.out;
}

TEST(QelProgram, StatusSaysWhatItCannotKnowAndWhatIsBroken) {
  AgentHome home;
  home.commit("tolvo", "notes.md", "update notes");
  ProgramRun run = qel({"status"});
  EXPECT_EQ(run.status, 0);
  // Not knowing is not a fault: the status stays 0, but the text must not claim that the remote is
  // up to date.
  EXPECT_NE(run.out.find("\n  not known yet whether the remote has its commits: this machine has not fetched from or "
                         "pushed to the remote since it was set\n"),
            std::string::npos)
      << run.out;

  // A deleted worktree: the agent stays, with what brings it back.
  fs::remove_all(home.worktree("tolvo"));
  run = qel({"status"});
  EXPECT_EQ(run.status, 0);
  // The branch, not the directory, makes an agent known, so its last commit is still listed after
  // the worktree is gone.
  EXPECT_NE(run.out.find("agent tolvo (branch a-tolvo)\n  worktree missing: " + path_to_text(home.worktree("tolvo")) +
                         " is gone; its branch keeps the commits, and the agent's next commit, or qel sync tolvo, "
                         "makes it again\n  last commit: "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(qel_json({"status", "--json"}, 0)["agents"][0]["worktree_missing"], true);

  // A settings.json that cannot be read keeps every commit from syncing.
  const fs::path settings = home.home.path() / "settings.json";
  fs::remove(settings);
  // A directory under this name cannot be read as settings, and unlike a missing file it is not
  // taken for a new home.
  fs::create_directory(settings);
  run = qel({"status"});
  EXPECT_EQ(run.status, 1);
  // The fix moves the thing aside instead of deleting it, so nothing of the user's is lost.
  EXPECT_NE(run.out.find("\nsync: off, because settings.json is a directory: no commit is synced until it is "
                         "mended\n  fix: mv '" +
                         path_to_text(settings) + "' '" + path_to_text(settings) + ".unreadable'\n"),
            std::string::npos)
      << run.out;
  // "unreadable" sets this apart from "missing", which a new home reports along with status 0.
  EXPECT_EQ(qel_json({"status", "--json"}, 1)["sync"]["settings_file"], "unreadable");
}

// What stands in settings.json's place is named, with what mends it, by
// status and by sync (whose enable could not save over it); a link to a
// file is read through as today.
TEST(QelProgram, ASettingsFileThatIsNoFileIsNamedWithItsFix) {
  const struct {
    const char* name;
    // Puts something in the place of settings.json, after the real file has been removed. It gets
    // the remote as well, for the row whose settings must work.
    std::function<void(const fs::path& settings, const std::string& remote)> make;
    std::string problem;  // empty: none
    // "{settings}" stands for the path, which is known only once the row's home exists.
    std::string fix;
  } cases[] = {
      {"a link to a file",
       [](const fs::path& settings, const std::string& remote) {
         // The settings are kept in another directory and reached through a link, as with
         // configuration files managed in one place.
         write_text(settings.parent_path() / "dotfiles" / "qel.json",
                    R"({"sync":{"state":"enabled","remote_url":")" + remote + R"("}})");
         // A relative target counts from the directory of the link, so this leads to the file just
         // written. The row for a link to nothing uses the same target without writing it.
         fs::create_symlink("dotfiles/qel.json", settings);
       },
       "", ""},
      {"a link to nothing",
       [](const fs::path& settings, const std::string&) { fs::create_symlink("dotfiles/qel.json", settings); },
       "settings.json is a symbolic link to dotfiles/qel.json, which does not exist",
       "rm '{settings}' (or: put the file back at 'dotfiles/qel.json')"},
      {"a directory", [](const fs::path& settings, const std::string&) { fs::create_directory(settings); },
       "settings.json is a directory", "mv '{settings}' '{settings}.unreadable'"},
      {"a loop", [](const fs::path& settings, const std::string&) { fs::create_symlink("settings.json", settings); },
       "settings.json is a symbolic link that leads back to itself (a loop)", "rm '{settings}'"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    AgentHome home;
    home.commit("tolvo", "a.md", "first");
    const fs::path settings = home.home.path() / "settings.json";
    // The fixture has already saved settings, and neither a link nor a directory can be made while
    // that file is there.
    fs::remove(settings);
    row.make(settings, path_to_text(home.remote()));
    std::string fix = row.fix;
    // Replaces each occurrence, as one fix names the path twice. The loop ends because the path
    // put in does not hold the placeholder itself.
    for (std::size_t at; (at = fix.find("{settings}")) != std::string::npos;) {
      fix.replace(at, std::string("{settings}").size(), path_to_text(settings));
    }
    const ProgramRun status = qel({"status"});
    const ProgramRun sync = qel({"sync"});
    if (row.problem.empty()) {
      EXPECT_EQ(status.status, 0);
      EXPECT_NE(status.out.find("\nsync: healthy\n"), std::string::npos) << status.out;
      EXPECT_EQ(sync.status, 0) << sync.err;
      EXPECT_EQ(sync.out, "tolvo: synced\n");
      // The row without a problem ends here: the link is followed and sync works as usual.
      continue;
    }
    EXPECT_EQ(status.status, 1);
    // Both commands name the same cause and the same fix, but status puts them on standard output
    // as part of its report.
    EXPECT_NE(status.out.find("\nsync: off, because " + row.problem +
                              ": no commit is synced until it is mended\n  fix: " + fix + "\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(sync.status, 1);
    // A sync that cannot start has no agent lines to print, so the reason goes to standard error
    // alone.
    EXPECT_EQ(sync.out, "");
    EXPECT_EQ(sync.err, "qel: sync is off, because " + row.problem + "; fix: " + fix + "\n");
  }
}

TEST(QelProgram, AFailingSyncBacksOffUntilSyncedNow) {
  AgentHome home;
  home.commit("tolvo", "notes.md", "update notes");
  // Nothing exists at this path yet; the repository is made there near the end, which is how the
  // remote comes back.
  const std::string remote = path_to_text(home.home.path() / "later.git");
  ProgramRun run = qel({"sync", "enable", remote});
  // Enabling keeps a remote that does not answer and only says so. The fixture's own remote is
  // named as the one that origin pointed to before.
  EXPECT_TRUE(run.out.starts_with(
      "sync enabled with " + remote + "; the failure record is cleared\norigin: changed from " +
      path_to_text(home.remote()) + " to " + remote + "\nremote: does not answer (fatal: '" + remote +
      "' does not appear to be a git repository); enabled all the same: each sync "
      "tries it again\n"))
      << run.out;

  run = qel({"sync", "--utc"});
  EXPECT_EQ(run.status, 1);
  const std::string failed = "tolvo: fetch failed: fatal: '" + remote + "' does not appear to be a git repository ";
  EXPECT_TRUE(run.out.starts_with(failed)) << run.out;
  // After the fixed beginning git's own words may vary, so they are skipped; what must follow is
  // the retry, at most a minute ahead, since this is the first failure.
  EXPECT_TRUE(std::regex_match(run.out.substr(failed.size()),
                               std::regex(".*; next retry after \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC "
                                          "\\(in (1 min|\\d\\d? s)\\)\n")))
      << run.out;

  Json status = qel_json({"status", "--json"}, 1);
  EXPECT_EQ(status["sync"]["health"], "backing-off");
  EXPECT_EQ(status["sync"]["consecutive_failures"], 1);
  // Between 1 and 60: the wait has not run out, and it cannot be longer than the first step.
  EXPECT_GT(status["sync"]["retry_in_seconds"].get<int>(), 0);
  EXPECT_LE(status["sync"]["retry_in_seconds"].get<int>(), 60);
  EXPECT_EQ(status["agents"][0]["ahead"], nullptr) << "never pushed";
  // Kept to check that the next sync names this very moment.
  const std::string retry = status["sync"]["next_retry_after_ts"];

  // Without --now the remote is not asked while the back-off lasts; the count of failures, still 1
  // afterwards, shows it.
  run = qel({"--utc", "sync"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("tolvo: backing off until " + shown_utc(retry) + " (in ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("); qel sync --now tries at once\n")) << run.out;
  EXPECT_EQ(load_sync_settings().consecutive_failures, 1u);

  // --now tries in spite of the back-off, and a try that fails counts: the record goes from 1 to
  // 2.
  run = qel({"sync", "--now"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("tolvo: fetch failed: ")) << run.out;
  EXPECT_EQ(load_sync_settings().consecutive_failures, 2u);

  // The remote comes back: sync at once.
  init_bare_remote(home.home.path() / "later.git");
  // Still within the back-off of the second failure, so a plain sync would not have tried.
  run = qel({"sync", "--now"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tolvo: synced\n");
  status = qel_json({"status", "--json"}, 0);
  EXPECT_EQ(status["sync"]["health"], "healthy");
  // One success wipes the record of failures, so that the next failure starts counting from the
  // beginning.
  EXPECT_EQ(status["sync"]["last_failure_reason"], nullptr);
  // 0 is a known answer, no commit ahead, whereas null before the first push meant that nothing
  // was known.
  EXPECT_EQ(status["agents"][0]["ahead"], 0);
}

TEST(QelProgram, ANewRemoteIsNotUpToDateUntilReached) {
  AgentHome home;
  home.commit("tolvo", "notes.md", "update notes");
  ASSERT_EQ(qel({"sync"}).out, "tolvo: synced\n");
  // Fixes the starting point: with the first remote the agent is known to be level.
  ASSERT_EQ(qel_json({"status", "--json"}, 0)["agents"][0]["ahead"], 0);
  const fs::path empty = home.home.path() / "empty.git";
  init_bare_remote(empty);
  ASSERT_EQ(qel({"sync", "enable", path_to_text(empty)}).status, 0);
  // What was learnt from the old remote must not be carried over, or 0 would claim that the empty
  // repository has the commits.
  EXPECT_EQ(qel_json({"status", "--json"}, 0)["agents"][0]["ahead"], nullptr) << "the new remote was never reached";
  EXPECT_EQ(qel({"sync"}).out, "tolvo: synced\n");
  EXPECT_EQ(qel_json({"status", "--json"}, 0)["agents"][0]["ahead"], 0);
}

TEST(QelProgram, EnableKeepsALocalPathAbsoluteAndSaysWhenTheRemoteIsSilent) {
  const TempHome home;
  // Makes the relative name below mean a path inside the temporary home.
  const CurrentDir inside(home.path());
  const std::string remote = path_to_text(home.path() / "remote.git");
  const ProgramRun run = qel({"sync", "enable", "remote.git"});
  // The repository does not exist, yet enabling succeeds: the remote may be set up later or be out
  // of reach just now.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "sync enabled with " + remote +
                         "; the failure record is cleared\n"
                         "origin: no tracked repository yet; each worktree gets origin when it is made\n"
                         "remote: does not answer (fatal: '" +
                         remote +
                         "' does not appear to be a git repository); enabled all the same: each sync tries "
                         "it again\n");
  // A relative path would point elsewhere as soon as a sync ran from another directory, so the
  // absolute one is stored.
  EXPECT_EQ(load_sync_settings().remote_url, remote);
}

TEST(QelProgram, EnableAfterFailingTurnsSyncBackOn) {
  AgentHome home;
  home.commit("tolvo", "notes.md", "update notes");
  const std::string remote = path_to_text(home.remote());
  // A home that has given up on its remote. The values differ from their defaults, so that the
  // checks below can tell what enable clears from what it keeps.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Failing,
                                   .remote_url = remote,
                                   .consecutive_failures = 2,
                                   .recovered_aborts = 1,
                                   .last_failure_ts = "2001-01-01T00:00:00Z",
                                   .last_failure_reason = "remote-404"}));
  ProgramRun run = qel({"status", "--utc"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nsync: failing: the remote does not exist; fix it or choose another, then qel sync enable "
                         "URL\n  remote: " +
                         remote + "\n  failures in a row: 2\n  last failure: 2001-01-01 00:00:00 UTC ("),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" ago): the remote repository does not exist\n  rebases aborted: 1\n"), std::string::npos)
      << run.out;
  run = qel({"sync"});
  EXPECT_EQ(run.status, 1);
  // In this state no agent is tried, not even for a back-off line, and the reason goes to standard
  // error.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "qel: sync is not enabled (state: failing); enable it with: qel sync enable URL\n");

  // The same address again is enough to leave the failing state, and origin is reported as already
  // right.
  run = qel({"sync", "enable", remote});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "sync enabled with " + remote + "; the failure record is cleared\norigin: already " + remote +
                         "\nremote: answers\n");
  // Comparing whole settings shows both sides: count, stamp and reason of the failure are gone,
  // while the number of aborted rebases stays.
  EXPECT_EQ(load_sync_settings(),
            (SyncSettings{.state = SyncState::Enabled, .remote_url = remote, .recovered_aborts = 1}));
  EXPECT_EQ(qel({"status"}).status, 0);
  EXPECT_EQ(qel({"sync"}).out, "tolvo: synced\n");
}

TEST(QelProgram, DisableTurnsSyncOff) {
  AgentHome home;
  const ProgramRun run = qel({"sync", "disable"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "sync disabled (declined); the remote and the record stay for qel sync enable\n");
  // Declined is kept as a state of its own and shown as such, unlike the "unset" of a home where
  // sync was never chosen.
  EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
  EXPECT_NE(qel({"status"}).out.find("\nsync: off (declined); qel sync enable URL turns it on\n"), std::string::npos);
}

TEST(QelProgram, SyncOfNamedAgentsGivesOneLineEach) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  home.commit("bravo", "a.md", "first");
  // One agent that can be synced and one that does not exist: the first is synced all the same,
  // and the second alone makes the status 1.
  ProgramRun run = qel({"sync", "tolvo", "ghost"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "tolvo: synced\nghost: no such agent (no worktree, no branch)\n");
  EXPECT_EQ(run.err, "") << "no progress lines without a terminal";
  // With -q, rev-parse exits with 1 and prints nothing when the branch is not there.
  EXPECT_EQ(git_in(home.remote(), {"rev-parse", "--verify", "-q", "a-bravo"}).status, 1) << "bravo was not named";

  // On a terminal, a progress line shows the step each agent is at and how
  // long it may take. A worktree deleted by hand is made again and synced.
  fs::remove_all(home.worktree("bravo"));
  const ScopedEnv no_colour("NO_COLOR", "1");
  // `script` gives its command a pseudo-terminal; -e makes it exit with the command's own status
  // and -q keeps its own messages out. Its record goes to /dev/null, as the same text also arrives
  // on its standard output.
  const platform::SpawnOptions on_terminal{.program = "script",
                                           .args = {"-q", "-e", "-c", std::string(QEL_PROGRAM) + " sync", "/dev/null"}};
  auto child = platform::Process::spawn(on_terminal);
  ASSERT_TRUE(child);
  const auto output = child->communicate(std::nullopt, 100ms);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 0) << output->out;
  // Searched one by one, since other steps of the progress line are written before, between and
  // after these.
  for (const char* line :
       {"[1/2] bravo: push (at most 30 s) ...", "[2/2] tolvo: push (at most 30 s) ...", "bravo: synced\r\n"}) {
    EXPECT_NE(output->out.find(line), std::string::npos) << line << " in " << output->out;
  }
  // The missing worktree was made again from its branch, so the deleted directory cost the agent
  // no commit.
  EXPECT_TRUE(fs::exists(home.worktree("bravo") / ".git"));
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-bravo"}), git_ok(home.seed(), {"rev-parse", "a-bravo"}));
}

TEST(QelProgram, SyncInTheBackgroundIsTurnedOnRunByQelAndShown) {
  AgentHome home;
  home.commit("tolvo", "a.md", "first");
  ProgramRun run = qel({"sync", "background", "on"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The message states the consequence for commits, and the rest of the test checks it: the commit
  // returns first and the push follows by itself.
  EXPECT_EQ(run.out,
            "sync in the background: a payload commit returns once it is made, and a background sync of its own "
            "pushes it\n");
  EXPECT_TRUE(load_background_sync());
  // An unknown value, and below it an agent ID next to --background, are both bad command lines.
  EXPECT_EQ(qel({"sync", "background", "maybe"}).status, 2);
  EXPECT_EQ(qel({"sync", "--background", "tolvo"}).status, 2);

  // The library starts the qel it finds on PATH.
  const ScopedEnv with_qel("PATH", path_to_text(fs::path(QEL_PROGRAM).parent_path()) + ":" + std::getenv("PATH"));
  // Unset so that a value from outside cannot name another program; the one in the directory put
  // first on PATH is meant to run.
  const ScopedEnv no_program("QEL_SYNC_PROGRAM", std::nullopt);
  write_text(home.worktree("tolvo") / "b.md", "b\n");
  // Returns without waiting for the push, so the remote has to be watched from here on.
  ASSERT_TRUE(commit_agent_payload("tolvo", {"b.md"}, "second"));
  // One limit for both waits below: together they take no more than about 60 s, after which the
  // checks fail instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // git_in, which allows git to fail, because the branch is not at the remote until the push
  // arrives. Its output keeps the line end that git_ok, used below, leaves out.
  while (git_in(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}).out != "second\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(git_ok(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "second");
  // The commit can be seen at the remote before the background run has ended, so the test waits a
  // second time until the run is over and has left its result.
  BackgroundSyncStatus background = background_sync_status();
  while ((background.running || !background.last_finished) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    background = background_sync_status();
  }

  run = qel({"status"});
  EXPECT_EQ(run.status, 0) << run.out;
  // The time of the run is left open between the two checks, as it cannot be known beforehand.
  EXPECT_NE(run.out.find("\n  in the background: idle\n  last background run: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", 1 synced, 0 failed\n"), std::string::npos) << run.out;
  const Json status = qel_json({"status", "--json"}, 0);
  EXPECT_EQ(status["background"]["enabled"], true);
  EXPECT_EQ(status["background"]["running"], false);
  EXPECT_EQ(status["background"]["waiting"], Json::array());
  EXPECT_EQ(status["background"]["last_synced"], 1);

  run = qel({"sync", "background", "off"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "sync after each commit: a payload commit returns once its sync has run\n");
  EXPECT_FALSE(load_background_sync());
  // While it is off, the status does not mention the background at all.
  EXPECT_EQ(qel({"status"}).out.find("in the background"), std::string::npos);
}

TEST(QelProgram, ASyncOfSeveralAgentsCountsAsOneAttempt) {
  AgentHome home;
  for (const char* agent : {"alpha", "bravo", "tolvo"}) home.commit(agent, "a.md", "first");
  const std::string gone = path_to_text(home.home.path() / "gone.git");
  // Every agent would fail in the same way, because the repository they share is not there.
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = gone}));
  const ProgramRun run = qel({"sync", "--now"});
  EXPECT_EQ(run.status, 1);
  const std::string failed = "alpha: fetch failed: fatal: '" + gone + "' does not appear to be a git repository ";
  EXPECT_TRUE(run.out.starts_with(failed)) << run.out;
  // The first failure at the remote ends the attempts; the other agents still get a line each, so
  // none is passed over in silence.
  EXPECT_TRUE(
      run.out.ends_with("\nbravo: not tried: the remote failed alpha's sync, and would fail this one too\n"
                        "tolvo: not tried: the remote failed alpha's sync, and would fail this one too\n"))
      << run.out;
  const SyncSettings record = load_sync_settings();
  // Three agents but one failure. Counting each would lengthen the back-off with the number of
  // agents.
  EXPECT_EQ(record.consecutive_failures, 1u);
  ASSERT_TRUE(record.last_failure_ts && record.next_retry_after_ts);
  // Worked out from the stored stamp of the failure and not from the clock, so the comparison can
  // be exact.
  EXPECT_EQ(*record.next_retry_after_ts, next_retry_after(*record.last_failure_ts, 60)) << "the first back-off step";
}

TEST(QelProgram, AnInterruptedSyncLeavesNoGitBehindAndCountsNoFailure) {
  // What the terminal sends on Ctrl+C, what `kill` sends by default and what arrives when the
  // terminal goes away must all end the run cleanly, each in a fresh home.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    AgentHome home;
    home.commit("tolvo", "notes.md", "update notes");
    const BlackHole hole;
    ASSERT_FALSE(
        save_sync_settings({.state = SyncState::Enabled, .remote_url = git_daemon_url(hole.port(), "agents.git")}));
    // The first question to the remote hangs on a server that never answers;
    // the stand-in says when it has started.
    const fs::path started = home.home.path() / "remote-asked";
    StandIns bin;
    // Blanks are put around the arguments so that "fetch" matches as a word of its own in any
    // place, the first and last included. ": >" just creates the file.
    bin.add_git("case \" $* \" in *' fetch '*) : > '" + path_to_text(started) + "';; esac");
    const RunMarker marker;
    auto child = platform::Process::spawn({.program = QEL_PROGRAM, .args = {"sync", "--now"}});
    ASSERT_TRUE(child);
    // Looks up to 1000 times, 10 ms apart, so gives git about ten seconds to start. A signal sent
    // earlier could end qel before there was a git to leave behind.
    for (int waited = 0; waited < 1000 && !fs::exists(started); ++waited) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(started));
    ::kill(child->id(), signal);
    const auto output = child->communicate(std::nullopt, 100ms);
    ASSERT_TRUE(output);
    // 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP, as a shell would report them.
    EXPECT_EQ(output->exit_code, 128 + signal) << output->out << output->err;
    const std::vector<std::string> left = marker.left_after(5s);
    EXPECT_EQ(left, std::vector<std::string>{}) << "git of the interrupted run is still alive";
    // Only after a failed check is there anything to end here; it keeps such processes from
    // outliving the test.
    for (const std::string& process : left) ::kill(std::stoi(process), SIGKILL);
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u) << "an interruption is no failure of the sync";
  }
}

TEST(QelProgram, LogShowsTheWorkContextOnRequest) {
  AgentHome home;
  // Two payload commits made from a project called shop, whose head both of them name.
  const ShopPayloads shop(home);
  // Builds the expression for one entry, its line and the context below it, so that the output can
  // be matched as two entries in a row.
  const auto commit = [&](const std::string& ref, const std::string& subject) {
    // The ages are padded to the widest: the two commits can be a second
    // apart ("now", "1 s ago").
    return git_ok(home.seed(), {"rev-parse", "--short=10", ref}) + "  (now|\\d+ s ago) {2,}" + subject +
           "\n    time: " + shown_utc(home.commit_time(ref)) +
           "  machine: box-7  project: shop  branch: main  head: " + shop.head.substr(0, 10) + " \"fix the basket\"\n";
  };
  // A limit of 2 leaves out the seed commit, the oldest, which would have no context to show.
  ProgramRun run = qel({"log", "tolvo", "-n", "2", "--long", "--utc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(commit("a-tolvo", "second payload") + commit("a-tolvo~1", "first payload"))))
      << run.out;

  // An unknown agent is a failure while running, status 1: the ID itself is well formed, so the
  // command line is accepted.
  run = qel({"log", "ghost"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel: agent ghost has no branch in the tracked repository\n");
}

// Agent tolvo's a.md written twice with data.bin, a binary file, between:
// three payload commits after the seed commit.
struct FilesThroughTime : AgentHome {
  // Counted from the tip, ~0 is the second payload, ~1 adds data.bin, ~2 is the first payload and
  // ~3 the seed commit. The tests below rely on this order.
  FilesThroughTime() {
    commit("tolvo", "a.md", "first payload");
    write_text(worktree("tolvo") / "data.bin", binary);
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(commit_agent_files("tolvo", {"data.bin"}, "binary", std::chrono::seconds(10)));
    commit("tolvo", "a.md", "second payload");
  }
  // The full id; a test that wants a short one cuts it itself.
  [[nodiscard]] std::string sha(const std::string& ref) const { return git_ok(seed(), {"rev-parse", ref}); }
  // Zero bytes, both kinds of line end, a byte that is not UTF-8 and blanks near the end: whatever
  // trims, converts or stops at a zero would change it. The length of 16 takes in the literal's
  // own terminator. Though declared last, it is set before the constructor's body uses it.
  const std::string binary = std::string("\x89PNG\r\n\x1a\n\0\0\xff\r\n  ", 16);
};

TEST(QelProgram, ShowWritesAFileAsItWasByteForByteToAPipe) {
  const FilesThroughTime home;
  // The rows cover the ways to name a revision that work (~N and a short id), then a file that is
  // too new, a count beyond the first commit, a branch name, a path out of the worktree and an
  // unknown agent.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } rows[] = {
      {{"show", "tolvo", "~2", "a.md"}, 0, "first payload\n", ""},
      {{"show", "tolvo", home.sha("a-tolvo").substr(0, 6), "a.md"}, 0, "second payload\n", ""},
      {{"show", "tolvo", "~0", "data.bin"}, 0, home.binary, ""},
      {{"show", "tolvo", "~2", "data.bin"}, 1, "", "qel: data.bin was not there at ~2\n"},
      {{"show", "tolvo", "~9", "a.md"}, 1, "", "qel: no commit of the agent's branch is \"~9\"\n"},
      {{"show", "tolvo", "main", "a.md"},
       1,
       "",
       "qel: not a revision: \"main\" (a commit id of 4 or more hex digits, ~N or a time)\n"},
      {{"show", "tolvo", "~0", "../seed/config"},
       1,
       "",
       "qel: not a path inside the agent's worktree: \"../seed/config\"\n"},
      {{"show", "ghost", "~0", "a.md"}, 1, "", "qel: agent ghost has no branch in the tracked repository\n"},
  };
  for (const auto& row : rows) {
    // Uses the third and fourth word of the command, so each row needs at least four.
    SCOPED_TRACE(row.args[2] + " " + row.args[3]);
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, row.status);
    // Compared as a whole string, zero bytes included, and empty in each row that fails, so that
    // `qel show ... > FILE` never mixes an error into the file.
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
}

TEST(QelProgram, DiffShowsTheLastCommitOrTheChangeSinceARevision) {
  const FilesThroughTime home;
  ProgramRun run = qel({"diff", "tolvo"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Without a revision the last commit is compared with the one before it, so only a.md appears
  // and not data.bin, which came earlier.
  EXPECT_NE(run.out.find("--- a/a.md\n+++ b/a.md\n@@ -1 +1 @@\n-first payload\n+second payload\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("data.bin"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no colour in a pipe";

  // One revision means from there until now. What follows "--" is a path, which limits the change
  // to data.bin although a.md changed as well.
  run = qel({"diff", "tolvo", "~2", "--", "data.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Binary files /dev/null and b/data.bin differ"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("a.md"), std::string::npos) << run.out;

  // With two revisions the change runs from the first to the second: from ~2 to ~1 only data.bin
  // was added.
  EXPECT_EQ(qel_json({"diff", "tolvo", "~2", "~1", "--json"}, 0),
            Json::parse(R"([{"path": "data.bin", "change": "added"}])"));
  EXPECT_EQ(qel_json({"diff", "tolvo", "~2", "--json", "--", "a.md"}, 0),
            Json::parse(R"([{"path": "a.md", "change": "changed"}])"));
  // A third revision is refused as a bad command line, although each of the three exists.
  run = qel({"diff", "tolvo", "~1", "~0", "~2"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "qel: diff: takes two revisions at most\n");
}

TEST(QelProgram, RestoreSaysWhatItChangesThenCommitsAndSyncs) {
  const FilesThroughTime home;
  // The id is kept because "~N" counts from the tip and so means another commit once the restore
  // has added its own.
  const std::string tip = home.sha("a-tolvo");
  const std::string first = home.sha("a-tolvo~2").substr(0, 10);
  // Shared by the dry run and the real one, which must announce the same changes. data.bin did not
  // exist at ~2, so going back to that commit deletes it.
  const std::string said = "as of " + first + " \"first payload\" (" + shown_utc(home.commit_time("a-tolvo~2")) +
                           "):\n  changed  a.md\n  deleted  data.bin\n";
  ProgramRun run = qel({"restore", "tolvo", "~2", "--dry-run", "--utc"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "would restore, " + said);
  // The tip has not moved, so the dry run made no commit.
  EXPECT_EQ(home.sha("a-tolvo"), tip);

  run = qel({"restore", "tolvo", "~2", "--utc"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string restore = home.sha("a-tolvo");
  // A restore is a new commit on top, not a move of the branch back, so what came between stays in
  // the history and can itself be restored.
  EXPECT_EQ(run.out,
            "restored, " + said + "commit " + restore.substr(0, 10) + "; synced: the commit is on the remote\n");
  EXPECT_EQ(git_ok(home.remote(), {"rev-parse", "a-tolvo"}), restore);
  EXPECT_EQ(read_text(home.worktree("tolvo") / "a.md"), "first payload\n");

  // Undone by restoring the tip before it, one file at a time.
  write_text(home.worktree("tolvo") / "a.md", "by hand\n");
  // The file now holds text that no commit has. Restoring over it would lose that text, so the
  // command refuses and leaves the file as it is.
  run = qel({"restore", "tolvo", tip.substr(0, 8), "a.md"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel: uncommitted changes in a.md; nothing was restored (commit them first)\n");
  EXPECT_EQ(read_text(home.worktree("tolvo") / "a.md"), "by hand\n");
  // Works although a.md is still uncommitted, because only data.bin is named: changes in files
  // outside the restore do not stop it.
  const Json restored = qel_json({"restore", "tolvo", tip.substr(0, 8), "data.bin", "--json"}, 0);
  // JSON gives the full id of the revision even though the command line held eight digits of it.
  EXPECT_EQ(restored["revision"], tip);
  EXPECT_EQ(restored["changes"], Json::parse(R"([{"path": "data.bin", "change": "added"}])"));
  EXPECT_EQ(restored["commit"], home.sha("a-tolvo"));
  EXPECT_EQ(restored["sync"], "synced: the commit is on the remote");
  // Byte for byte what it was before the first restore deleted it.
  EXPECT_EQ(read_text(home.worktree("tolvo") / "data.bin"), home.binary);
}

TEST(QelProgram, RestoreSaysWhenItsCommitDidNotReachTheRemote) {
  const FilesThroughTime home;
  // Syncs first, so that the remote is known to work and the later failure comes from its absence
  // alone.
  ASSERT_EQ(sync_agent("tolvo", BackOff::Ignore)->result, SyncRunResult::Synced);
  // Moves the repository away, which makes the push after the restore fail.
  fs::rename(home.remote(), home.home.path() / "away.git");
  const ProgramRun run = qel({"restore", "tolvo", "~1", "a.md"});
  // The restore itself went through, so the status is 0; the text says that the commit is not at
  // the remote yet.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("commit " + home.sha("a-tolvo").substr(0, 10) + "; not on the remote yet: "),
            std::string::npos)
      << run.out;
  // The commit at ~1 only added data.bin, so a.md was still the first payload there.
  EXPECT_EQ(read_text(home.worktree("tolvo") / "a.md"), "first payload\n");
}

TEST(QelProgram, LogKeepsTheCommitsOfATimeAMachineOrAPath) {
  const FilesThroughTime home;
  // Runs log as JSON with the filters put last, since some of them end in "--" and a path, and
  // gives back the subjects in the order printed.
  const auto subjects = [](const std::vector<std::string>& filters) {
    std::vector<std::string> args{"log", "tolvo", "--json"};
    args.insert(args.end(), filters.begin(), filters.end());
    std::vector<std::string> found;
    for (const Json& commit : qel_json(args, 0)) found.push_back(commit["subject"]);
    return found;
  };
  using Subjects = std::vector<std::string>;
  EXPECT_EQ(subjects({"--", "data.bin"}), Subjects{"binary"});
  // Newest first, so a limit of two keeps the second payload and the binary commit.
  EXPECT_EQ(subjects({"--machine", "box-7", "-n", "2"}), (Subjects{"second payload", "binary"}));
  EXPECT_EQ(subjects({"--machine", "laptop"}), Subjects{});
  EXPECT_EQ(subjects({"--until", "2000-01-01 00:00:00 UTC"}), Subjects{});
  // The commit's own time is included. Only the first subject is checked, because the first
  // payload may have been made within the same second.
  EXPECT_EQ(subjects({"--since", home.commit_time("a-tolvo"), "--", "a.md"}).front(), "second payload");
  // A time that cannot be read is reported with status 1, not with the 2 of a bad command line.
  const ProgramRun run = qel({"log", "tolvo", "--since", "yesterday"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel: not a time: \"yesterday\" (RFC 3339, such as 2026-05-04T09:15:02Z)\n");
}

TEST(QelProgram, StatusShowsWhetherTheSecretGuardScans) {
  AgentHome home;
  const struct {
    const char* name;
    SyncState state;
    SecretGuardSettings guard;
    std::string lines;
  } cases[] = {
      {"on, sync enabled",
       SyncState::Enabled,
       {},
       "secret guard: on: agent commits are scanned for secrets before they are made\n"},
      {"paths allowed",
       SyncState::Enabled,
       {.allowed_paths = {{"tolvo", {"notes/keys.md", "fixtures"}}, {"x\x1b", {"a"}}}},
       "secret guard: on: agent commits are scanned for secrets before they are made\n"
       "  allowed for tolvo: notes/keys.md, fixtures\n  allowed for x\\u{1b}: a\n"},
      {"on, sync declined",
       SyncState::Declined,
       {},
       "secret guard: on; agent commits are scanned for secrets while sync is enabled\n"},
      {"off",
       SyncState::Enabled,
       {.enabled = false},
       "secret guard: off: agent commits are not scanned for secrets; \"enabled\": true in the \"secret_guard\" member "
       "of settings.json turns it on\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Loads the settings and changes the state alone, so the remote of the fixture stays as it is.
    SyncSettings sync = load_sync_settings();
    sync.state = row.state;
    ASSERT_FALSE(save_sync_settings(sync));
    ASSERT_FALSE(save_secret_guard_settings(row.guard));
    const ProgramRun run = qel({"status"});
    EXPECT_EQ(run.status, 0);
    // Starts at a line end and runs on into the next part of the status, so no further line can
    // stand between the two.
    EXPECT_NE(run.out.find("\n" + row.lines + "no agents or projects yet\n"), std::string::npos) << run.out;
    const Json status = qel_json({"status", "--json"}, 0);
    EXPECT_EQ(status["secret_guard"]["enabled"], row.guard.enabled);
    // Two conditions: the guard is on and sync is enabled. With sync declined it is reported as
    // enabled but not scanning.
    EXPECT_EQ(status["secret_guard"]["scanning"], row.guard.enabled && row.state == SyncState::Enabled);
    EXPECT_EQ(status["secret_guard"]["allowed_paths"], Json(row.guard.allowed_paths));
  }
}

TEST(QelProgram, APushRefusedForASecretShowsTheFixThatSyncsAgain) {
  AgentHome home;
  // From now on the remote refuses a push whose content holds the marker, in the way a hosting
  // service with push protection does.
  refuse_pushes_with_marker(home.remote());
  const auto worktree = ensure_agent_worktree("tolvo");
  ASSERT_TRUE(worktree) << debug_string(worktree.error());
  const fs::path log = *worktree / "daemon.log";
  // The marker is on the second line, the line number that the messages below must give.
  write_text(log, "started\n" + std::string(kRefusedMarker) + "\n");
  // The commit succeeds although its push is refused: the refusal concerns the sync and is found
  // in the status.
  ASSERT_TRUE(commit_agent_payload("tolvo", {"daemon.log"}, "log"));
  const std::string refused = git_ok(*worktree, {"rev-parse", "HEAD"});
  const std::string shown_worktree = "'" + path_to_text(*worktree) + "'";
  // Steps back to the parent with --soft, which keeps files and index, adds the mended file,
  // commits again and syncs. The refused commit is no longer in the branch, and that matters
  // because a secret in an older commit would be refused again.
  const std::string commands = "git -C " + shown_worktree + " reset --soft '" + refused + "~1' && git -C " +
                               shown_worktree + " add -- 'daemon.log' && git -C " + shown_worktree +
                               " -c 'user.name=qel-bootstrap' -c 'user.email=qel-bootstrap@localhost' commit -m "
                               "'Rewritten without secrets' && QEL_HOME='" +
                               path_to_text(home.home.path()) + "' qel sync 'tolvo' --now";
  const std::string fix = "take the secrets out of daemon.log in " + shown_worktree + ", then: " + commands;
  const std::string words =
      "the remote refused the push of a-tolvo for a secret (GitHub push protection): " + std::string(kRefusedKind) +
      " in daemon.log, line 2 (commit " + refused.substr(0, 10) + ")";

  ProgramRun run = qel({"status"});
  EXPECT_EQ(run.status, 1);
  // The refusal is the agent's own: it is named with the agent, and its fix.
  EXPECT_NE(run.out.find("  agent tolvo waits: " + words + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n    fix: " + fix + "\n"), std::string::npos) << run.out;
  // The report says where the secret is and of what kind, but does not repeat the secret itself.
  EXPECT_EQ(run.out.find(kRefusedMarker), std::string::npos) << run.out;
  const Json status = qel_json({"status", "--json"}, 1);
  // Holds the same facts as the text in separate members, with the full commit id and the fix as
  // one string that can be pasted.
  EXPECT_EQ(
      status["sync"]["refused_push"],
      (Json{{"branch", "a-tolvo"},
            {"service", "GitHub push protection"},
            {"secrets",
             Json::array(
                 {{{"file", "daemon.log"}, {"line", 2}, {"commit", refused}, {"kind", std::string(kRefusedKind)}}})},
            {"fix", fix}}));
  // Nothing has been mended yet, so a forced sync meets the same refusal, which points to qel
  // status instead of printing the long fix.
  run = qel({"sync", "--now"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("tolvo: " + words + "; qel status shows how to take it out; next retry after "))
      << run.out;

  // The user takes the secret out of the file and pastes the commands.
  write_text(log, "started\n");
  const std::string path = path_to_text(fs::path(QEL_PROGRAM).parent_path()) + ":" + std::getenv("PATH");
  // The commands call plain `qel`, which the shell has to find on PATH.
  const ScopedEnv with_qel("PATH", path);
  // Runs the very text that the status printed, quotes included, so a fix that does not work when
  // pasted fails here.
  EXPECT_EQ(run_in_shell(commands), 0) << commands;
  run = qel({"status"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(qel_json({"status", "--json"}, 0)["sync"]["refused_push"], nullptr);
  // The rewritten commit took the place of the refused one and reached the remote.
  EXPECT_EQ(git_ok(home.remote(), {"log", "-1", "--format=%s", "a-tolvo"}), "Rewritten without secrets");
}

TEST(QelProgram, DoctorOfAHealthyHome) {
  DoctorHome home;
  const ProgramRun run = qel({"doctor"});
  EXPECT_EQ(run.status, 0) << run.out;
  // One line per check, each ok.
  std::string_view lines = run.out;
  // Counts the lines so that a check which prints nothing is noticed too; adding a check to the
  // doctor means changing both counts of 13.
  std::size_t checks = 0;
  while (!lines.empty()) {
    // take_line cuts the first line off `lines`, which is what ends the loop. It views the text of
    // `run`, so `run` has to stay alive.
    const std::string line(platform::take_line(lines));
    EXPECT_TRUE(std::regex_match(line, std::regex("ok  [a-z-]+ +.+"))) << line;
    ++checks;
  }
  EXPECT_EQ(checks, 13u) << run.out;
  // Names are padded to 11 characters and followed by two blanks, so "home" has nine behind it.
  EXPECT_NE(run.out.find("ok  home         " + path_to_text(home.home.path()) + " (from QEL_HOME)\n"),
            std::string::npos);
  const Json doctor = qel_json({"doctor", "--json"}, 0);
  EXPECT_EQ(doctor["ok"], true);
  EXPECT_EQ(doctor["checks"].size(), 13u);
  // Taken by its position, so the order of the checks is fixed as well.
  EXPECT_EQ(doctor["checks"][1], (Json{{"name", "home"},
                                       {"ok", true},
                                       {"skipped", false},
                                       {"detail", path_to_text(home.home.path()) + " (from QEL_HOME)"},
                                       {"problems", Json::array()}}));
}

TEST(QelProgram, DoctorNamesEachProblemAndItsFix) {
  for (const DoctorShape& shape : doctor_shapes()) {
    SCOPED_TRACE(shape.name);
    // A new home for each shape, so that the damage of one does not show up in the next.
    DoctorHome home;
    // Breaks the home and returns the problem and the fix that the doctor must then report, with
    // the paths of this home in them.
    const MadeProblem made = shape.make(home);
    const Json doctor = qel_json({"doctor", "--json"}, 1);
    EXPECT_EQ(doctor["ok"], false);
    // Found by name and not by position, since each shape concerns another check.
    const auto check = std::ranges::find_if(doctor["checks"], [&](const Json& c) { return c["name"] == shape.check; });
    ASSERT_NE(check, doctor["checks"].end());
    EXPECT_EQ((*check)["ok"], false);
    // The list must hold this one problem and no other.
    EXPECT_EQ((*check)["problems"], Json::array({{{"problem", made.expected.text}, {"fix", made.expected.fix}}}));
    const ProgramRun run = qel({"doctor"});
    EXPECT_EQ(run.status, 1);
    std::string name = shape.check;
    // Pads the name to the width of the column; resize would also cut a name longer than 11
    // characters.
    name.resize(11, ' ');
    EXPECT_NE(run.out.find("PROBLEM  " + name + "  " + made.expected.text + "; fix: " + made.expected.fix + "\n"),
              std::string::npos)
        << run.out;
    // The first and the last "PROBLEM" being the same means that there is one. A cause that upset
    // several checks would otherwise send the user after its consequences.
    EXPECT_EQ(run.out.find("PROBLEM"), run.out.rfind("PROBLEM")) << "one cause, one problem: " << run.out;
  }
}

// Text from outside (a commit and its stamp made elsewhere, a remote, a
// server's failure message) that holds terminal control sequences: every
// command shows them escaped, and JSON keeps them as JSON escapes.
TEST(QelProgram, ControlCharactersFromOutsideAreShownEscaped) {
  AgentHome home;
  // Sets a window title, clears the screen and ends with a control character of two bytes (U+009B)
  // and DEL. The text is in two parts because "\x9b31" in one literal would be read as a single,
  // longer hex number.
  const std::string hostile = std::string("\x1b]0;owned\x07\x1b[2J\xc2\x9b") + "31m\x7f";
  const std::string escaped = "\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\u{9b}31m\\u{7f}";
  {
    // The machine's name goes into the commit's context, so it has to be set while the commit is
    // made and not after.
    const ScopedEnv machine("COMPUTERNAME", "box" + hostile);
    home.commit("tolvo", "a.md", "subject " + hostile);
  }
  // The reason also holds a line end, which the status shows as a blank, so that a server's
  // message cannot add lines of its own to the report.
  const SyncSettings record{.state = SyncState::Enabled,
                            .remote_url = "/srv/r" + hostile + ".git",
                            .consecutive_failures = 1,
                            .last_failure_ts = "2001-01-01T00:00:00Z",
                            .last_failure_reason = "nonzero: remote: " + hostile + "\nfatal: x"};
  ASSERT_FALSE(save_sync_settings(record));
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } rows[] = {
      {{"status"}, "  remote: /srv/r" + escaped + ".git\n"},
      {{"status"}, " ago): git failed: remote: " + escaped + " fatal: x\n"},
      {{"status"}, "  subject " + escaped + "\n"},
      {{"log", "tolvo", "--long"}, "  machine: box" + escaped + "  "},
      // Refused: git would take the control characters into its configuration.
      {{"sync", "enable", "/srv/r" + hostile + ".git"}, "qel: sync enable: URL: must not hold control characters"},
      {{"log", "tolvo\x1b[2J"}, "qel: log: ID: invalid id: \"tolvo\\u{1b}[2J\""},
  };
  // The rows cover what was stored earlier as well as words from the command line that an error
  // message repeats.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    const ProgramRun run = qel(row.args);
    const std::string printed = run.out + run.err;
    EXPECT_NE(printed.find(row.shown), std::string::npos) << printed;
    // Output to a pipe is not coloured, so an escape character found here could only come from the
    // text itself.
    EXPECT_EQ(printed.find_first_of("\x1b\x07\x7f"), std::string::npos) << printed;
    // Searched apart from the others because it is two bytes long in UTF-8.
    EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos) << printed;
  }
  // Saved again so that the JSON below is compared with this record, whatever the commands above
  // left behind.
  ASSERT_FALSE(save_sync_settings(record));
  const ProgramRun json = qel({"status", "--json"});
  EXPECT_EQ(json.out.find_first_of("\x1b\x07\x7f"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\xc2\x9b"), std::string::npos) << json.out;
  const Json status = Json::parse(json.out);
  // Read back, the text is exactly what was stored: JSON escapes lose nothing, while the form for
  // people is not meant to be turned back.
  EXPECT_EQ(status["sync"]["last_failure_reason"], *record.last_failure_reason);
  EXPECT_EQ(status["agents"][0]["last_commit"]["subject"], "subject " + hostile);
}

// Everything qel and the library print or keep, searched for the password
// in the remote URL, with git tracing to standard error all the while: the
// password is only where the user put it, in remote_url of settings.json
// and as origin's URL in the tracked repository's configuration.
TEST(QelProgram, APasswordInTheRemoteUrlIsKeptOnlyWhereTheUserPutIt) {
  const TempHome home;
  const ScopedEnv machine("COMPUTERNAME", "box-7");
  // Tracing makes git write its commands to standard error, a place from which the address could
  // slip into a message or a stored reason.
  const ScopedEnv trace("GIT_TRACE", "1");
  const fs::path served = home.path() / "served";
  const HttpServer http(served);
  make_served_repository(served, "agents.git");
  const std::string password = HttpServer::kPassword;
  const std::string address =
      std::string(HttpServer::kUser) + ":" + password + "@127.0.0.1:" + std::to_string(http.port());
  const std::string url = "http://" + address + "/auth/agents.git";
  std::string printed;
  // Gathers all that each command prints, so that one search at the end covers every run.
  const auto run = [&](const std::vector<std::string>& args) {
    const ProgramRun ran = qel(args);
    printed += ran.out + ran.err;
    return ran.status;
  };
  // An ASSERT in here ends this function only, not the test; the checks after each call then show
  // what is missing.
  const auto commit = [](const std::string& content) {
    const auto worktree = ensure_agent_worktree("tolvo");
    ASSERT_TRUE(worktree) << debug_string(worktree.error());
    write_text(*worktree / "notes.md", content);
    const auto committed = commit_agent_payload("tolvo", {"notes.md"}, "notes");
    ASSERT_TRUE(committed) << debug_string(committed.error());
  };

  // Enabling with the password in the URL works, so the later search is not empty for want of a
  // password in use.
  EXPECT_EQ(run({"sync", "enable", url}), 0);
  commit("first\n");
  EXPECT_EQ(git_ok(served / "agents.git", {"log", "-1", "--format=%s", "a-tolvo"}), "notes")
      << "pushed with the password";
  // The remote refuses pushes from now on: the next push fails, and its
  // reason, which names the remote, is kept.
  write_script(served / "agents.git" / "hooks" / "pre-receive", "exit 1\n");
  commit("second\n");
  // A refusal of the agent's branch: the agent's own record keeps it.
  ASSERT_EQ(agent_sync_troubles().size(), 1u);
  // Counted with the agent because the remote answered and refused this one branch.
  EXPECT_EQ(agent_sync_troubles().front().consecutive_failures, 1u);
  EXPECT_EQ(run({"status"}), 1);
  EXPECT_EQ(run({"status", "--json"}), 1);
  EXPECT_EQ(run({"sync", "--now"}), 1);
  EXPECT_EQ(run({"log", "tolvo"}), 0);
  EXPECT_EQ(run({"sync", "enable", url}), 0);
  // Another address with the same password, so that the change of origin away from it and back has
  // both URLs to print. The domain .invalid is reserved and does not resolve.
  EXPECT_EQ(run({"sync", "enable", "https://alice:" + password + "@elsewhere.invalid/x.git"}), 0);
  EXPECT_EQ(run({"sync", "enable", url}), 0);
  // A rewrite rule of the user's that holds the password, for the doctor.
  const TempDir user;
  write_text(user.path() / "gitconfig",
             "[url \"http://" + address + "/\"]\n\tinsteadOf = http://" + address + "/auth/\n");
  // Makes git take the user's configuration from the file just written, so the doctor meets the
  // rule without the real one being touched.
  const ScopedEnv global("GIT_CONFIG_GLOBAL", path_to_text(user.path() / "gitconfig"));
  EXPECT_EQ(run({"doctor"}), 1);
  EXPECT_EQ(run({"doctor", "--json"}), 1);
  // The address does appear, without user and password. This shows that the search below goes
  // through output in which the password could have stood.
  EXPECT_NE(printed.find("http://127.0.0.1:" + std::to_string(http.port()) + "/auth/agents.git"), std::string::npos)
      << printed;
  EXPECT_EQ(printed.find(password), std::string::npos) << printed;

  std::vector<std::string> keeping;
  // Goes through every regular file of the home, the served repository and git's own files
  // included.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file() && read_text(entry.path()).find(password) != std::string::npos) {
      keeping.push_back(path_to_text(fs::relative(entry.path(), home.path())));
    }
  }
  std::ranges::sort(keeping);
  // Sorted before, because the order of a directory walk is not fixed. The list is exact: a third
  // file with the password fails the test.
  EXPECT_EQ(keeping, (std::vector<std::string>{"psyches/tracked/seed/config", "settings.json"}));
  Json settings = Json::parse(read_text(home.path() / "settings.json"));
  EXPECT_EQ(settings["sync"]["remote_url"], url);
  // Takes out the one member that may hold it; the rest of the settings, the stored failure among
  // them, must be free of it.
  settings["sync"].erase("remote_url");
  EXPECT_EQ(settings.dump().find(password), std::string::npos) << settings.dump();
}

// A token in the query of the remote URL, as some hosting services take
// it: shown as "***" by every command and in the stored failure reason,
// and kept as given in settings.json.
TEST(QelProgram, ATokenInTheQueryOfTheRemoteUrlIsNeverShown) {
  AgentHome home;
  home.commit("tolvo", "notes.md", "update notes");
  // No server listens at this port, so git fails and names the address in its message, which is
  // where the token could show. A second parameter follows the token, to see where the masking
  // ends.
  const std::string url = http_url(unused_loopback_port(), "open", "agents.git") + "?access_token=SEKRET&ref=main";
  // The value alone is replaced: the parameter's name before it and the parameter after it stay
  // readable.
  const std::string shown = url.substr(0, url.find("SEKRET")) + "***&ref=main";
  const ProgramRun enabled = qel({"sync", "enable", url});
  EXPECT_EQ(enabled.status, 0) << enabled.err;
  EXPECT_TRUE(enabled.out.starts_with("sync enabled with " + shown + "; ")) << enabled.out;
  EXPECT_NE(enabled.out.find("remote: does not answer (fatal: unable to access '"), std::string::npos) << enabled.out;
  const ProgramRun synced = qel({"sync", "--now"});
  EXPECT_EQ(synced.status, 1);
  const SyncSettings record = load_sync_settings();
  // The setting has to keep the real value, as git needs it to sign in.
  EXPECT_EQ(record.remote_url, url);
  ASSERT_TRUE(record.last_failure_reason);
  // Masked before it is stored, not just when shown, so a reader of the settings file does not
  // find it in the reason.
  EXPECT_NE(record.last_failure_reason->find("access_token=***"), std::string::npos) << *record.last_failure_reason;
  const ProgramRun status = qel({"status"});
  EXPECT_NE(status.out.find("  remote: " + shown + "\n"), std::string::npos) << status.out;
  const Json json = qel_json({"status", "--json"}, 1);
  // Masked in JSON as well, unlike the control characters, which JSON gives back in full.
  EXPECT_EQ(json["sync"]["remote_url"], shown);
  // Joins both streams of all three commands, the JSON and the stored reason, so that a single
  // search covers each way out.
  const std::string printed = enabled.out + enabled.err + synced.out + synced.err + status.out + status.err +
                              json.dump() + *record.last_failure_reason;
  EXPECT_EQ(printed.find("SEKRET"), std::string::npos) << printed;
}

}  // namespace
}  // namespace qel::test
