// qel: the library's state for the person at the keyboard. The command line
// is read here; each command is a function of its own (commands.hpp).
#include <CLI/CLI.hpp>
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

// The shells, and the word with which their scripts ask for the agents'
// ids (left out of the help: it is for the scripts, not for people).
const CLI::Validator kShell(
    [](const std::string& shell) {
      const bool known = shell == "bash" || shell == "zsh" || shell == "fish" || shell == qel::cli::kCompletionAgents;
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

struct CommandLine {
  CLI::App app{"Shows and steers the state qel keeps: the sync to a remote, agents' worktrees and commits.", "qel"};
  CLI::App* status = nullptr;
  CLI::App* sync = nullptr;
  CLI::App* enable = nullptr;
  CLI::App* disable = nullptr;
  CLI::App* background = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* log = nullptr;
  CLI::App* help = nullptr;
  CLI::App* completion = nullptr;
  bool json = false;
  bool now = false;
  bool background_run = false;
  std::string when;
  std::vector<std::string> ids;
  std::string id;
  std::string url;
  std::size_t count = kDefaultLogCount;
  bool quiet = false;
  qel::cli::LogForm log_form;
  std::string colour = "auto";
  bool utc = false;
  std::vector<std::string> help_path;
  std::string shell;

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
    log->add_option("-n,--max-count", count, "How many commits, newest first")->check(kCount)->capture_default_str();
    log->add_flag("-v,--long", log_form.long_form, "Show each commit's work context on a second line");
    log->add_flag("--json", log_form.json, "Print JSON (keys: see man qel)");
    log->add_flag("--no-pager", log_form.no_pager, "Do not page the output on a terminal");

    // The options of the program, given before the command or after it.
    for (CLI::App* command : {status, sync, doctor, log}) command->fallthrough();

    help = app.add_subcommand("help", "Print the help of qel or of a command (qel help sync enable)");
    help->add_option("COMMAND", help_path, "The command");

    completion = app.add_subcommand("completion", "Print the completion script for a shell (see man qel)");
    completion->add_option("SHELL", shell, "bash, zsh or fish")->required()->check(kShell);

    for (CLI::App* command : {status, sync, enable, disable, background, doctor, log, help, completion}) {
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
    if (*completion) return qel::cli::completion_command(shell);
    if (*status) return qel::cli::status_command(json);
    if (*enable) return qel::cli::enable_command(url);
    if (*disable) return qel::cli::disable_command();
    if (*background) return qel::cli::background_command(when == "on");
    if (*sync && background_run) return qel::cli::background_run_command();
    if (*sync) return qel::cli::sync_command(ids, now ? qel::BackOff::Ignore : qel::BackOff::Honour, quiet);
    if (*doctor) return qel::cli::doctor_command(json);
    return qel::cli::log_command(id, count, log_form);
  }
};

}  // namespace

// What can escape main is std::bad_alloc, which ends the program as it
// should; every error of the command line and the library is caught.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  qel::cli::end_git_on_signals();
  CommandLine command_line;
  try {
    command_line.app.parse(argc, argv);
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
