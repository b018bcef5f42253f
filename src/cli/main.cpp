// qel: the library's state for the person at the keyboard. The command line
// is read here; each command is a function of its own (commands.hpp).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"
#include "signals.hpp"
#include "usage.hpp"

namespace {

// The exit status of a command line that cannot be run.
constexpr int kBadCommandLine = 2;
constexpr std::size_t kDefaultLogCount = 20;

const CLI::Validator kAgentId(
    [](const std::string& id) {
      return qel::is_valid_id(id) ? std::string() : "invalid id: " + qel::quote(id) + " (must match [A-Za-z0-9_-]+)";
    },
    "");

const CLI::Validator kCount(
    [](const std::string& text) {
      const bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
      return whole && text.find_first_not_of('0') != std::string::npos ? "" : "must be a whole number of 1 or more";
    },
    "");

const CLI::Validator kColourWhen(
    [](const std::string& when) {
      return when == "auto" || when == "always" || when == "never" ? "" : "must be auto, always or never";
    },
    "");

// The shells, and the words with which their scripts ask for the agents'
// ids and an agent's files (left out of the help: they are for the
// scripts, not for people).
const CLI::Validator kShell(
    [](const std::string& shell) {
      const bool known = shell == "bash" || shell == "zsh" || shell == "fish" || shell == qel::cli::kCompletionAgents ||
                         shell == qel::cli::kCompletionPaths;
      return known ? "" : "must be bash, zsh or fish";
    },
    "");

const CLI::Validator kRemoteUrl(
    [](const std::string& url) { return qel::remote_url_problem(url).value_or(std::string()); }, "");

// Below the commands in `qel --help`: what else steers the program, and what
// its exit status means.
constexpr const char* kHelpFooter = R"(
Environment:
  QEL_HOME          the home directory; when unset or empty, $XDG_DATA_HOME/qel
                    (an absolute XDG_DATA_HOME) or else $HOME/.local/share/qel
                    (on Windows %LOCALAPPDATA%\qel or %USERPROFILE%\AppData\Local\qel)
  NO_COLOR          when set and not empty: no colour with --color=auto
  QEL_PAGER, PAGER  the pager of qel log on a terminal (QEL_PAGER first;
                    less -FRX when neither is set; empty or cat: none)
  TZ                the time zone of the times shown (--utc: UTC)
  QEL_SYNC_PROGRAM  the program a commit starts for the sync in the background
                    (qel sync background on): a qel of this version; qel from
                    PATH when unset or empty

Exit status: 0 all is well, 1 a problem found or met, 2 a bad command line.

qel help COMMAND shows a command's options; man qel tells all, the JSON keys
included.
)";

// Below the options of the commands that take revisions and paths.
constexpr const char* kRevisionFooter = R"(
A revision is a commit of the agent's branch: its id or 4 or more of its
first hex digits, ~N (N commits before the last; ~0 is the last), or a time
(2026-05-04T09:15:02Z, or as qel shows times): the last commit made then.)";
constexpr const char* kPathsFooter = R"(
Paths after -- (relative to the agent's worktree) limit it to those files.)";

// The words after "--" on the command line of the commands that take paths
// there (qel diff ID REV -- PATH), taken out before the parser reads it:
// it would take them for revisions.
struct PathsAfterMarker {
  std::vector<std::string> args;  // the command line without them
  std::vector<std::string> paths;
};

PathsAfterMarker split_paths(int argc, char** argv) {
  PathsAfterMarker split{{argv, argv + argc}, {}};
  // The command is the first word that is no option nor the value of --color.
  std::size_t at = 1;
  while (at < split.args.size() && split.args[at].starts_with('-')) at += split.args[at] == "--color" ? 2U : 1U;
  if (at >= split.args.size() || (split.args[at] != "diff" && split.args[at] != "log")) return split;
  const auto marker = std::find(split.args.begin() + static_cast<std::ptrdiff_t>(at), split.args.end(), "--");
  if (marker == split.args.end()) return split;
  split.paths.assign(marker + 1, split.args.end());
  split.args.erase(marker, split.args.end());
  return split;
}

struct CommandLine {
  CLI::App app{"Shows and steers the state qel keeps: the sync to a remote, agents' worktrees and commits.", "qel"};
  CLI::App* status = nullptr;
  CLI::App* sync = nullptr;
  CLI::App* enable = nullptr;
  CLI::App* disable = nullptr;
  CLI::App* background = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* log = nullptr;
  CLI::App* show = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* help = nullptr;
  CLI::App* completion = nullptr;
  bool json = false;
  bool now = false;
  bool background_run = false;
  std::string when;
  std::vector<std::string> ids;
  std::string id;
  std::string url;
  bool quiet = false;
  qel::HistoryFilter log_filter{.max_count = kDefaultLogCount};
  qel::cli::LogForm log_form;
  std::string revision;
  std::string file;
  qel::cli::DiffRequest diff_request;
  qel::cli::RestoreRequest restore_request;
  std::string colour = "auto";
  bool utc = false;
  std::vector<std::string> help_path;
  std::string shell;
  std::string completion_agent;

  CommandLine() {
    // The words of the help; commands inherit them, so they come first.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.set_version_flag("--version", "qel " QEL_VERSION, "Print the version and exit");
    // One command at most; without one, the program prints its help.
    app.require_subcommand(0, 1);
    app.add_option("--color", colour, "Colour: auto (on a terminal, unless NO_COLOR is set), always, never")
        ->check(kColourWhen)
        ->option_text("WHEN");
    app.add_flag("--utc", utc, "Show times in UTC rather than in the local time zone (TZ)");

    status = app.add_subcommand("status", "The home, how the sync stands, and every agent and project");
    status->add_flag("--json", json, "Print JSON (keys: see man qel)");

    sync = app.add_subcommand("sync", "Sync agents' branches to the remote now (all agents without ID)");
    sync->add_option("ID", ids, "Agents to sync")->check(kAgentId);
    sync->add_flag("--now", now, "Sync even while a back-off after failures holds");
    sync->add_flag("-q,--quiet", quiet, "Print only problems");
    enable = sync->add_subcommand("enable", "Turn sync on with the remote URL; clears the failure record");
    enable->add_option("URL", url, "The remote: anything git accepts as a remote location")
        ->required()
        ->check(kRemoteUrl);
    disable = sync->add_subcommand("disable", "Turn sync off");
    background = sync->add_subcommand("background",
                                      "Sync in the background (on: commits return at once) or after each commit (off)");
    background->add_option("WHEN", when, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    // What the library starts for a sync in the background; not for people.
    sync->add_flag("--background", background_run, "Run the background sync here")->group("");
    sync->require_subcommand(0, 1);

    doctor = app.add_subcommand("doctor", "Check git, the home, the settings and the repositories");
    doctor->add_flag("--json", json, "Print JSON (keys: see man qel)");

    log = app.add_subcommand("log", "An agent's commits with where each was made");
    log->add_option("ID", id, "The agent")->required()->check(kAgentId);
    log->add_option("-n,--max-count", log_filter.max_count, "How many commits, newest first")
        ->check(kCount)
        ->capture_default_str();
    log->add_option("--since", log_filter.since, "Only commits made at or after TIME (2026-05-04T09:15:02Z)")
        ->option_text("TIME");
    log->add_option("--until", log_filter.until, "Only commits made at or before TIME")->option_text("TIME");
    log->add_option("--machine", log_filter.machine, "Only commits made on the machine NAME")->option_text("NAME");
    log->add_flag("-v,--long", log_form.long_form, "Show each commit's work context on a second line");
    log->add_flag("--json", log_form.json, "Print JSON (keys: see man qel)");
    log->add_flag("--no-pager", log_form.no_pager, "Do not page the output on a terminal");
    log->footer(kPathsFooter);

    show = app.add_subcommand("show", "An agent's file as it was at a revision");
    show->add_option("ID", id, "The agent")->required()->check(kAgentId);
    show->add_option("REV", revision, "The revision: a commit id (4 hex digits or more), ~N or a time")->required();
    show->add_option("PATH", file, "The file, relative to the agent's worktree")->required();
    show->footer(kRevisionFooter);

    diff =
        app.add_subcommand("diff", "What changed in an agent's files: the last commit, or from REV to the tip or REV");
    diff->add_option("ID", id, "The agent")->required()->check(kAgentId);
    diff->add_option("REV", diff_request.revisions, "From this revision to the tip, or to a second REV");
    diff->add_flag("--json", diff_request.json, "Print the changed files as JSON (keys: see man qel)");
    diff->add_flag("--no-pager", diff_request.no_pager, "Do not page the output on a terminal");
    diff->footer(std::string(kRevisionFooter) + kPathsFooter);

    restore =
        app.add_subcommand("restore", "Bring an agent's files back to how they were at a revision, as a new commit");
    restore->add_option("ID", id, "The agent")->required()->check(kAgentId);
    restore->add_option("REV", restore_request.revision, "The revision: a commit id, ~N or a time")->required();
    restore->add_option("PATH", restore_request.paths, "The files or directories to restore (none: every file)");
    restore->add_flag("-n,--dry-run", restore_request.dry_run, "Say what would change, and change nothing");
    restore->add_flag("--json", restore_request.json, "Print JSON (keys: see man qel)");
    restore->footer(kRevisionFooter);

    // The options of the program, given before the command or after it.
    for (CLI::App* command : {status, sync, doctor, log, show, diff, restore}) command->fallthrough();

    help = app.add_subcommand("help", "Print the help of qel or of a command (qel help sync enable)");
    help->add_option("COMMAND", help_path, "The command");

    completion = app.add_subcommand("completion", "Print the completion script for a shell (see man qel)");
    completion->add_option("SHELL", shell, "bash, zsh or fish")->required()->check(kShell);
    // The agent whose files the scripts complete; for them, not for people.
    completion->add_option("--agent", completion_agent, "The agent")->check(kAgentId)->group("");

    for (CLI::App* command :
         {status, sync, enable, disable, background, doctor, log, show, diff, restore, help, completion}) {
      command->group("Commands");
    }
    // Set last: a command takes its parent's footer when it is added.
    app.footer(kHelpFooter);
  }

  // The help of the command `help_path` names, as its --help prints it. A
  // word that names no command makes the command line a bad one, reported
  // as the parse errors are ("help: unknown command ...").
  int print_help() const {
    const CLI::App* command = &app;
    std::string path = app.get_name();
    for (const std::string& word : help_path) {
      const auto named = command->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; });
      if (named.empty()) {
        throw CLI::ValidationError(qel::cli::unknown_command(*command, word), CLI::ExitCodes::ValidationError);
      }
      command = named.front();
      path += " " + word;
    }
    // The formatter itself: App::help would describe the command selected
    // on this command line, help.
    std::cout << command->get_formatter()->make_help(command, path, CLI::AppFormatMode::Normal);
    return 0;
  }

  // Why the command line cannot be run although the parser let it through,
  // in the words of the parse errors: agent ids and the options of a sync
  // run belong to the run, not to enable or disable, beside which CLI11
  // takes them (qel sync tolvo disable would turn sync off for every agent).
  [[nodiscard]] std::optional<std::string> unrunnable_combination() const {
    if (background_run && (!ids.empty() || now || quiet || *enable || *disable || *background)) {
      return "sync --background takes nothing else";
    }
    if (diff_request.revisions.size() > 2) return "diff: takes two revisions at most";
    if ((shell == qel::cli::kCompletionPaths) != !completion_agent.empty()) {
      return "completion: --agent goes with paths, and only with it";
    }
    const CLI::App* chosen = *enable ? enable : *disable ? disable : *background ? background : nullptr;
    if (chosen == nullptr) return std::nullopt;
    const std::string path = qel::cli::command_path(*chosen);
    if (!ids.empty()) return path + ": takes no agent ID ('" + ids.front() + "')";
    if (now) return "unknown option '--now' for " + path;
    if (quiet) return "unknown option '--quiet' for " + path;
    return std::nullopt;
  }

  // The command's exit status.
  int run() const {
    using qel::cli::ColourChoice;
    const ColourChoice chosen = colour == "always"  ? ColourChoice::Always
                                : colour == "never" ? ColourChoice::Never
                                                    : ColourChoice::Auto;
    qel::cli::choose_output({.colour = chosen, .utc = utc});
    if (app.get_subcommands().empty() || *help) return print_help();
    if (*completion) return qel::cli::completion_command(shell, completion_agent);
    if (*status) return qel::cli::status_command(json);
    if (*enable) return qel::cli::enable_command(url);
    if (*disable) return qel::cli::disable_command();
    if (*background) return qel::cli::background_command(when == "on");
    if (*sync && background_run) return qel::cli::background_run_command();
    if (*sync) return qel::cli::sync_command(ids, now ? qel::BackOff::Ignore : qel::BackOff::Honour, quiet);
    if (*doctor) return qel::cli::doctor_command(json);
    if (*show) return qel::cli::show_command(id, revision, file);
    if (*diff) return qel::cli::diff_command(id, diff_request);
    if (*restore) return qel::cli::restore_command(id, restore_request);
    return qel::cli::log_command(id, log_filter, log_form);
  }
};

}  // namespace

// What can escape main is std::bad_alloc, which ends the program as it
// should; every error of the command line and the library is caught.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  qel::cli::end_git_on_signals();
  CommandLine command_line;
  try {
    PathsAfterMarker split = split_paths(argc, argv);
    command_line.diff_request.paths = split.paths;
    command_line.log_filter.paths = std::move(split.paths);
    std::vector<char*> args;
    args.reserve(split.args.size());
    for (std::string& arg : split.args) args.push_back(arg.data());
    command_line.app.parse(static_cast<int>(args.size()), args.data());
    if (const auto reason = command_line.unrunnable_combination()) {
      std::cerr << "qel: " << qel::printable(*reason) << '\n';
      return kBadCommandLine;
    }
    return command_line.run();
  } catch (const CLI::ParseError& error) {
    // --help and --version end the parse too, successfully.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return command_line.app.exit(error);
    std::cerr << "qel: " << qel::printable(qel::cli::usage_error(command_line.app, error)) << '\n';
    return kBadCommandLine;
  } catch (const qel::FatalError& error) {
    return qel::cli::report_error(qel::described(error));
  } catch (const std::exception& error) {
    return qel::cli::report_error(error.what());
  }
}
