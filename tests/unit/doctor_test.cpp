#include "qel/doctor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "common/doctor/checks.hpp"
#include "common/doctor/fix_commands.hpp"
#include "doctor_shapes.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"
#include "secret_samples.hpp"

namespace qel::test {
namespace {

using Problems = std::vector<DoctorProblem>;

TEST(Doctor, AHealthyHomePassesEveryCheckInOrder) {
  DoctorHome home;
  const std::vector<DoctorCheck> checks = run_doctor();
  std::vector<std::string> names;
  for (const DoctorCheck& check : checks) {
    SCOPED_TRACE(check.name);
    names.push_back(check.name);
    EXPECT_EQ(check.problems, Problems{});
  }
  EXPECT_EQ(names, (std::vector<std::string>{"git", "home", "settings", "seed", "origin", "index-locks", "rebases",
                                             "stashes", "worktrees", "git-config", "secrets", "agent-syncs",
                                             "kept-beside"}));
  EXPECT_EQ(checks[1].detail, platform::path_to_text(home.home.path()) + " (from QEL_HOME)");
  EXPECT_EQ(checks[4].detail, "origin is the sync remote " + platform::path_to_text(home.remote()));
  // Every check that counts worktrees counts the same ones.
  EXPECT_EQ(checks[5].detail, "no stale index.lock in 1 worktree");
  EXPECT_EQ(checks[6].detail, "no rebase in progress in 1 worktree");
  EXPECT_EQ(checks[7].detail, "no stash entry made by the sync");
  EXPECT_EQ(checks[8].detail, "every administrative directory of 1 worktree is there");
  EXPECT_EQ(checks[10].detail, "no secret in the commits not on the remote of 1 agent");
  EXPECT_EQ(names_in(home.home.path()), (std::vector<std::string>{"fake-remote.git", "psyches", "settings.json"}))
      << "the home's write probe is gone";
}

TEST(Doctor, NamesEachProblemOnceWithItsFix) {
  for (const DoctorShape& shape : doctor_shapes()) {
    SCOPED_TRACE(shape.name);
    DoctorHome home;
    const MadeProblem made = shape.make(home);
    for (const DoctorCheck& check : run_doctor()) {
      SCOPED_TRACE(check.name);
      // One cause, one problem: every other check finds nothing (or is
      // skipped for it).
      EXPECT_EQ(check.problems, check.name == shape.check ? Problems{made.expected} : Problems{});
    }
  }
}

TEST(Doctor, WhatNeedsGitOrTheHomeIsSkippedWhenThereIsNone) {
  const std::string no_home = "not checked: no home to look in (see the home check)";
  const std::string no_git = "not checked: git cannot be run (see the git check)";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    const char* failing;
    std::vector<std::pair<std::string, std::string>> skipped;
  } cases[] = {
      {"no variable names a home",
       {{"QEL_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
       "home",
       {{"settings", no_home},
        {"seed", no_home},
        {"origin", no_home},
        {"index-locks", no_home},
        {"rebases", no_home},
        {"stashes", no_home},
        {"worktrees", no_home},
        {"git-config", "not checked: QEL_HOME, XDG_DATA_HOME or HOME must be set to find the qel home directory"},
        {"secrets", no_home},
        {"agent-syncs", no_home},
        {"kept-beside", no_home}}},
      {"no git",
       {{"PATH", "/nonexistent"}},
       "git",
       {{"seed", no_git},
        {"origin", no_git},
        {"stashes", no_git},
        {"worktrees", no_git},
        {"git-config", no_git},
        {"secrets", no_git}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    DoctorHome home;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : row.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const DoctorCheck& check : run_doctor()) {
      SCOPED_TRACE(check.name);
      EXPECT_EQ(check.ok(), check.name != row.failing);
      if (check.skipped) skipped.emplace_back(check.name, check.detail);
    }
    EXPECT_EQ(skipped, row.skipped);
  }
}

TEST(Doctor, GitSettingsCountOnlyWhereTheyReachTheLibrary) {
  DoctorHome home;
  const std::string remote = platform::path_to_text(home.remote());
  const fs::path config = home.home.path() / "gitconfig";
  const ScopedEnv global("GIT_CONFIG_GLOBAL", platform::path_to_text(config));
  const struct {
    const char* name;
    std::string config;
    Problems problems;
  } cases[] = {
      {"a rule for another remote", "[url \"mirror:\"]\n\tinsteadOf = https://elsewhere/\n", {}},
      {"a push rule for this remote",
       "[url \"mirror:\"]\n\tpushInsteadOf = " + remote + "\n",
       {{"url.mirror:.pushInsteadOf " + remote + " (global config): rewrites the sync remote " + remote,
         "git config --global --fixed-value --unset 'url.mirror:.pushInsteadOf' '" + remote + "'"}}},
      {"settings qel overrides", "[core]\n\thooksPath = /hooks\n[commit]\n\tgpgSign = true\n", {}},
      {"a rule whose base holds a password: shown without it, the file edited by hand",
       "[url \"https://alice:TOKEN@mirror/\"]\n\tinsteadOf = " + remote + "\n",
       {{"url.https://mirror/.insteadOf " + remote + " (global config): rewrites the sync remote " + remote,
         "git config --global --edit"}}},
      {"an attributes file",
       "[core]\n\tattributesFile = /etc/attributes\n",
       {{"core.attributesFile /etc/attributes (global config): its filters and merge drivers run on payload files",
         "git config --global --fixed-value --unset 'core.attributesFile' '/etc/attributes'"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    write_text(config, row.config);
    EXPECT_EQ(check_git_settings().problems, row.problems);
  }
  write_text(config, "[core\n");
  EXPECT_EQ(check_git_settings().problems,
            (Problems{{"git config --list --show-scope: git exited with an error: fatal: bad config line 1 in file " +
                           platform::path_to_text(config),
                       "see what git says: git config --list --show-scope"}}));
  write_text(config, "");
  // A setting given to an outer git on its command line reaches every git
  // the library starts through the environment.
  const ScopedEnv outer("GIT_CONFIG_PARAMETERS", "'core.excludesfile'='/etc/ignore'");
  EXPECT_EQ(check_git_settings().problems,
            (Problems{{"core.excludesFile /etc/ignore (command config): git refuses to commit payload files its rules "
                       "ignore",
                       "unset GIT_CONFIG_PARAMETERS GIT_CONFIG_COUNT"}}));
}

TEST(Doctor, ARewriteRuleOfAnyShapeIsReportedWithAFixThatRemovesOnlyIt) {
  DoctorHome home;
  const std::string remote = platform::path_to_text(home.remote());
  const fs::path config = home.home.path() / "gitconfig";
  const std::string witness = platform::path_to_text(home.home.path() / "ran");
  const ScopedEnv global("GIT_CONFIG_GLOBAL", platform::path_to_text(config));
  const struct {
    const char* name;
    std::string base;
  } rows[] = {
      {"command substitution", "$(touch " + witness + ")"},   {"backquotes", "`touch " + witness + "`"},
      {"single quotes", "x'; touch " + witness + "; echo '"}, {"a space", "my mirror:"},
      {"variables, globs and a home", "$HOME/* ~ ;&|<>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string kept = "[url \"keep:\"]\n\tinsteadOf = https://elsewhere/\n";
    write_text(config, kept + "[url \"" + row.base + "\"]\n\tinsteadOf = " + remote + "\n");
    const Problems problems = check_git_settings().problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text,
              "url." + row.base + ".insteadOf " + remote + " (global config): rewrites the sync remote " + remote);
    EXPECT_EQ(run_in_shell(problems[0].fix), 0) << problems[0].fix;
    EXPECT_FALSE(fs::exists(witness)) << "pasting the fix ran a command: " << problems[0].fix;
    EXPECT_EQ(read_text(config), kept);
  }
}

TEST(Doctor, SecretsAreNamedByTheLineAndCommitThatAddedThemUntilTheRemoteHasThem) {
  DoctorHome home;
  const fs::path notes = home.worktree("tolvo") / "notes.md";
  const auto commit = [&](const std::string& text) {
    write_text(notes, text);
    EXPECT_TRUE(commit_agent_files("tolvo", {"notes.md"}, "notes", std::chrono::seconds(10)));
    return git_ok(home.seed(), {"rev-parse", "a-tolvo"});
  };
  std::vector<std::string> lines;
  for (int line = 1; line <= 10; ++line) lines.push_back("line " + std::to_string(line));
  const auto text_of = [&] {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  // Committed while the guard was off: a token on line 7 and a URL with a
  // password on line 12, then the token taken out again in a later commit.
  ASSERT_FALSE(save_secret_guard_settings({.enabled = false}));
  commit(text_of());
  lines[6] = "token " + secret_samples()[3].text;
  lines.push_back("eleven");
  lines.push_back(sample_of(SecretKind::UrlPassword).text);
  const std::string added = commit(text_of());
  lines[6] = "line 7";
  commit(text_of());
  EXPECT_EQ(check_secrets().detail,
            "the secret guard is off (settings.json: \"secret_guard\", \"enabled\": false): "
            "nothing is scanned");
  EXPECT_EQ(check_secrets().problems, Problems{});

  ASSERT_FALSE(save_secret_guard_settings({}));
  DoctorCheck check = check_secrets();
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].text,
            "a-tolvo has secrets in commits not on the remote: GitHub token in notes.md, line 7 "
            "(commit " +
                added.substr(0, 10) + "); password in a URL in notes.md, line 12 (commit " + added.substr(0, 10) +
                "); a sync would push them");
  EXPECT_NE(check.problems[0].fix.find(" reset --soft '" + added + "~1' && "), std::string::npos)
      << check.problems[0].fix;
  EXPECT_EQ(check.detail, "secrets in the commits not on the remote of 1 of 1 agent");

  // An allowed file is not named (and the sync, which scans what it
  // pushes, lets it go).
  ASSERT_FALSE(save_secret_guard_settings({.allowed_paths = {{"tolvo", {"notes.md"}}}}));
  EXPECT_EQ(check_secrets().problems, Problems{});

  // Once the remote has the commits, they are no business of the check.
  const auto synced = sync_agent("tolvo", BackOff::Ignore);
  ASSERT_TRUE(synced);
  ASSERT_EQ(synced->result, SyncRunResult::Synced);
  ASSERT_FALSE(save_secret_guard_settings({}));
  check = check_secrets();
  EXPECT_EQ(check.problems, Problems{});
  EXPECT_EQ(check.detail, "no secret in the commits not on the remote of 1 agent");
}

TEST(ShellWords, EachShellReadsTheTextBackAsOneWord) {
  const struct {
    std::string text;
    std::string posix;
    std::string cmd;
  } rows[] = {
      {"C:\\Users\\me", "'C:\\Users\\me'", "\"C:\\Users\\me\""},
      {"it's", "'it'\\''s'", "\"it's\""},
      {"$(id) & calc", "'$(id) & calc'", "\"$(id) & calc\""},
      {"a\" & calc & \"b", "'a\" & calc & \"b'", "^\"a\\^\" ^& calc ^& \\^\"b^\""},
      {"%PATH%!x!", "'%PATH%!x!'", "^%PATH^%^!x^!"},
      {"C:\\dir\\", "'C:\\dir\\'", "C:\\dir\\"},
      {"", "''", "\"\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(doctor::posix_shell_word(row.text), row.posix);
    EXPECT_EQ(doctor::cmd_word(row.text), row.cmd);
  }
}

TEST(GitVersion, IsWhatGitReports) {
  const auto version = git_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(std::regex_match(*version, std::regex(R"(\d+\.\d+.*)"))) << *version;
  EXPECT_EQ(check_git().detail, "git " + *version);
}

}  // namespace
}  // namespace qel::test
