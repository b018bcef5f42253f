#include "commit_cycle.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/git/identity.hpp"
#include "common/platform/env.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"
#include "synced_home.hpp"

namespace qel::bench {
namespace {

constexpr std::string_view kAgent = "bench";
constexpr std::string_view kPayloadFile = "payload.txt";
constexpr const char* kLogVariable = "QEL_BENCH_LOG";
// The programs the library starts for a payload commit.
constexpr std::string_view kLoggedPrograms[] = {"git", "hostname"};

// One program run, as a stand-in saw it.
struct LoggedRun {
  std::string program;
  std::string directory;
  std::vector<std::string> args;
  friend bool operator==(const LoggedRun&, const LoggedRun&) = default;
};
using RunLog = std::vector<LoggedRun>;

std::string payload_text(int commit) { return "payload " + std::to_string(commit) + "\n"; }
std::string message(int commit) { return "payload " + std::to_string(commit); }

// `text` as one bash word: single-quoted, with every occurrence of `root`
// left to the script's variable, so the script runs in any home.
std::string shell_word(std::string_view text, std::string_view root) {
  const auto quoted = [](std::string_view piece) {
    std::string word = "'";
    for (const char c : piece) {
      if (c == '\'') {
        word += "'\\''";
      } else {
        word += c;
      }
    }
    return word + "'";
  };
  if (text.empty()) return "''";
  std::string word;
  for (;;) {
    const std::size_t at = root.empty() ? std::string_view::npos : text.find(root);
    if (at > 0) word += quoted(text.substr(0, at));
    if (at == std::string_view::npos) return word;
    word += "\"$root\"";
    text.remove_prefix(at + root.size());
    if (text.empty()) return word;
  }
}

// A stand-in that appends its run (program, directory, argument count,
// arguments; NUL-separated) to the file $QEL_BENCH_LOG names, then becomes
// the real program.
void write_stand_in(const fs::path& dir, std::string_view program) {
  const fs::path script = dir / program;
  write_text(script, "#!/bin/sh\nprintf '%s\\0' " + std::string(program) + " \"$PWD\" \"$#\" \"$@\" >> \"$" +
                         kLogVariable + "\"\nexec " + shell_word(find_on_path(program).string(), "") + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

RunLog read_log(const fs::path& path) {
  auto content = platform::read_file(path);
  if (!content) return {};
  std::vector<std::string> fields;
  std::string_view rest = *content;
  while (!rest.empty()) fields.emplace_back(platform::take_line(rest, '\0'));
  RunLog log;
  for (std::size_t at = 0; at + 3 <= fields.size();) {
    LoggedRun run{fields[at], fields[at + 1], {}};
    const std::size_t count = std::stoul(fields[at + 2]);
    at += 3;
    for (std::size_t i = 0; i < count && at < fields.size(); ++i) run.args.push_back(fields[at++]);
    log.push_back(std::move(run));
  }
  return log;
}

// The log with `root` written as "<root>" everywhere, so logs of two homes
// compare equal when the same commands ran in each.
RunLog relative_to(RunLog log, const std::string& root) {
  const auto replace = [&](std::string& text) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "<root>");
    }
  };
  for (auto& run : log) {
    replace(run.directory);
    std::ranges::for_each(run.args, replace);
  }
  return log;
}

std::size_t count_runs(const RunLog& log, std::string_view program) {
  return static_cast<std::size_t>(std::ranges::count(log, program, &LoggedRun::program));
}

// A home under `root` with sync enabled towards a bare repository of its
// own, and the agent's worktree, as a caller has it before committing.
// Result: the worktree.
fs::path prepare_home(const fs::path& root) {
  prepare_synced_home(root);
  return agent_worktree(kAgent);
}

// Checks that every commit reached the remote: the seed commit and one per
// payload on the agent's branch.
void check_pushed(const fs::path& root, int commits, std::string_view side) {
  const ChildRun count =
      run_child("git", {"-C", (root / "remote.git").string(), "rev-list", "--count", "a-" + std::string(kAgent)});
  if (count.status != 0 || platform::trim(count.out) != std::to_string(commits + 1)) {
    stop(std::string(side) + ": the remote does not hold every commit (" + std::string(platform::trim(count.out)) +
         count.err + ")");
  }
}

// What the library's caller does for one commit: writes the payload, then
// commits it.
void commit_payload(const fs::path& worktree, int commit) {
  write_text(worktree / kPayloadFile, payload_text(commit));
  auto done = commit_agent_payload(kAgent, {std::string(kPayloadFile)}, message(commit));
  if (!done) stop("commit_agent_payload failed: " + debug_string(done.error()));
}

// The user's script for one commit: the payload written with printf, then
// every command line the library ran for it, each one's output taken as the
// library takes it.
std::string replay_script(const RunLog& runs, int commit, const fs::path& worktree, const std::string& root) {
  std::string script = "#!/bin/bash\n# Payload commit " + std::to_string(commit) +
                       ": the command lines qel ran, for the home under $1.\nroot=$1\nexport GIT_TERMINAL_PROMPT=0\n";
  script += kBashClockStart;
  script += "printf 'payload %s\\n' " + std::to_string(commit) + " > " +
            shell_word((worktree / kPayloadFile).string(), root) + "\n";
  std::optional<std::string> directory;
  for (const auto& run : runs) {
    if (run.directory != directory) script += "cd " + shell_word(run.directory, root) + " || exit 1\n";
    directory = run.directory;
    script += "out=$(" + run.program;
    for (const auto& arg : run.args) script += " " + shell_word(arg, root);
    script += " 2>/dev/null)\n";
  }
  script += kBashClockEnd;
  return script;
}

fs::path script_name(int commit) { return "commit-" + std::to_string(commit) + ".sh"; }

constexpr std::string_view kDescribedScript = "described.sh";

// The script of one payload commit as its description reads, for the home
// under $1 and the commit number $2: every step on every commit, each
// command's output taken as the library takes it. The stamp's queries ask
// about the current directory, as the library's do.
std::string described_script(const fs::path& worktree, const std::string& root) {
  const std::string branch = "a-" + std::string(kAgent);
  std::string script =
      "#!/bin/bash\n# A payload commit and its sync, each step as described, for the home under $1.\n"
      "root=$1\ncommit=$2\nexport GIT_TERMINAL_PROMPT=0\nwt=" +
      shell_word(worktree.string(), root) + "\n";
  script += kBashClockStart;
  script += "printf 'payload %s\\n' \"$commit\" > \"$wt\"/" + std::string(kPayloadFile) + "\n";
  script += "out=$(git -C \"$wt\" add -- " + std::string(kPayloadFile) + " 2>/dev/null) || exit 1\n";
  script +=
      "machine=$(hostname 2>/dev/null)\n"
      "top=$(git -C \"$PWD\" rev-parse --show-toplevel 2>/dev/null)\n"
      "sha=$(git -C \"$PWD\" rev-parse HEAD 2>/dev/null)\n"
      "branch=$(git -C \"$PWD\" rev-parse --abbrev-ref HEAD 2>/dev/null)\n"
      "subject=$(git -C \"$PWD\" log -1 --pretty=%s 2>/dev/null)\n"
      "message=$(printf 'payload %s\\n\\nMachine: %s\\nProject: %s\\nBranch: %s\\nHead-SHA: %s\\nHead-Subject: %s' "
      "\"$commit\" \"$machine\" \"${top##*/}\" \"$branch\" \"$sha\" \"${subject:0:72}\")\n";
  script += "out=$(git -C \"$wt\" -c " + shell_word(kUserNameSetting, "") + " -c " + shell_word(kUserEmailSetting, "") +
            " commit --allow-empty-message -m \"$message\" 2>/dev/null) || exit 1\n";
  script += "out=$(git -C \"$wt\" stash --include-untracked 2>/dev/null)\n";
  script += "if out=$(git -C \"$wt\" fetch origin " + branch + " 2>/dev/null); then\n" +
            "  out=$(git -C \"$wt\" rebase -X theirs origin/" + branch + " 2>/dev/null)\nfi\n";
  script += "out=$(git -C \"$wt\" push origin " + branch + " 2>/dev/null) || exit 1\n";
  script += kBashClockEnd;
  return script;
}

}  // namespace

CommitCycleFigures measure_commit_cycle(const fs::path& scratch, int commits, int rounds,
                                        const fs::path& scripts_copy) {
  CommitCycleFigures figures{.commits = commits};
  const fs::path stand_ins = scratch / "stand-ins";
  for (const auto program : kLoggedPrograms) write_stand_in(stand_ins, program);
  const std::string logged_search = stand_ins.string() + ":" + platform::get_env("PATH").value_or("");
  const fs::path scripts = scratch / "scripts";

  progress("commit cycle: counting pass");
  RunLog library_log;
  {
    const fs::path root = scratch / "count-library";
    const fs::path worktree = prepare_home(root);
    const ScopedEnv path("PATH", logged_search);
    for (int commit = 0; commit < commits; ++commit) {
      const fs::path log = scratch / ("library-" + std::to_string(commit) + ".log");
      const ScopedEnv log_variable(kLogVariable, log.string());
      commit_payload(worktree, commit);
      const RunLog runs = read_log(log);
      figures.library_runs_per_commit.push_back(static_cast<double>(runs.size()));
      const std::string script = replay_script(runs, commit, worktree, root.string());
      write_text(scripts / script_name(commit), script);
      if (!scripts_copy.empty()) write_text(scripts_copy / script_name(commit), script);
      std::ranges::move(relative_to(runs, root.string()), std::back_inserter(library_log));
    }
  }
  {
    const fs::path root = scratch / "count-script";
    (void)prepare_home(root);
    const ScopedEnv path("PATH", logged_search);
    const ScopedEnv log_variable(kLogVariable, (scratch / "script.log").string());
    for (int commit = 0; commit < commits; ++commit)
      (void)run_timed_bash(scripts / script_name(commit), {root.string()});
    const RunLog script_log = relative_to(read_log(scratch / "script.log"), root.string());
    figures.same_command_lines = script_log == library_log;
    figures.script_git_runs = count_runs(script_log, "git");
    figures.script_other_runs = script_log.size() - figures.script_git_runs;
  }
  figures.library_git_runs = count_runs(library_log, "git");
  figures.library_other_runs = library_log.size() - figures.library_git_runs;

  for (int round = 1; round <= rounds; ++round) {
    progress("commit cycle: round " + std::to_string(round) + "/" + std::to_string(rounds));
    const fs::path library_root = scratch / ("round-" + std::to_string(round) + "-library");
    const fs::path script_root = scratch / ("round-" + std::to_string(round) + "-script");
    const fs::path described_root = scratch / ("round-" + std::to_string(round) + "-described");
    // The library's home last: QEL_HOME keeps naming it.
    (void)prepare_home(script_root);
    const fs::path described_worktree = prepare_home(described_root);
    const std::string described = described_script(described_worktree, described_root.string());
    write_text(scripts / kDescribedScript, described);
    if (!scripts_copy.empty()) write_text(scripts_copy / kDescribedScript, described);
    const fs::path worktree = prepare_home(library_root);
    // Commit by commit, side after side, so that a burst of load on the
    // shared machine falls on both sides alike.
    double library_us = 0;
    double script_us = 0;
    double described_us = 0;
    for (int commit = 0; commit < commits; ++commit) {
      const auto start = Clock::now();
      commit_payload(worktree, commit);
      library_us += micros_since(start);
      script_us += run_timed_bash(scripts / script_name(commit), {script_root.string()});
      described_us += run_timed_bash(scripts / kDescribedScript, {described_root.string(), std::to_string(commit)});
    }
    figures.library_ms.push_back(library_us / 1000 / commits);
    figures.script_ms.push_back(script_us / 1000 / commits);
    figures.described_ms.push_back(described_us / 1000 / commits);
    check_pushed(library_root, commits, "library");
    check_pushed(script_root, commits, "script");
    check_pushed(described_root, commits, "described script");

    std::error_code ignored;
    fs::remove_all(library_root, ignored);
    fs::remove_all(script_root, ignored);
    fs::remove_all(described_root, ignored);
  }
  return figures;
}

}  // namespace qel::bench
