// qel: the library's state for the person at the keyboard. The command line
// is read here; each command is a function of its own (commands.hpp).
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"
#include "signals.hpp"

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

const CLI::Validator kRemoteUrl(
    [](const std::string& url) { return qel::remote_url_problem(url).value_or(std::string()); }, "");

struct CommandLine {
  CLI::App app{"Shows and steers the state qel keeps: the sync to a remote, agents' worktrees and commits.", "qel"};
  CLI::App* status = nullptr;
  CLI::App* sync = nullptr;
  CLI::App* enable = nullptr;
  CLI::App* disable = nullptr;
  CLI::App* doctor = nullptr;
  CLI::App* log = nullptr;
  bool json = false;
  bool now = false;
  std::vector<std::string> ids;
  std::string id;
  std::string url;
  std::size_t count = kDefaultLogCount;
  bool quiet = false;
  qel::cli::LogForm log_form;
  std::string colour = "auto";
  bool utc = false;

  CommandLine() {
    app.set_version_flag("--version", "qel " QEL_VERSION, "Print the version and exit");
    // One command at most; none is checked after parsing, so that a word
    // that is no command reads as one rather than as a missing command.
    app.require_subcommand(0, 1);
    app.add_option("--color", colour, "Colour: auto (on a terminal, unless NO_COLOR is set), always, never")
        ->check(kColourWhen)
        ->option_text("WHEN");
    app.add_flag("--utc", utc, "Show times in UTC rather than in the local time zone (TZ)");

    status = app.add_subcommand("status", "The home, how the sync stands, and every agent and project");
    status->add_flag("--json", json, "Print JSON (keys: see the README)");

    sync = app.add_subcommand("sync", "Sync agents' branches to the remote now (all agents without ID)");
    sync->add_option("ID", ids, "Agents to sync")->check(kAgentId);
    sync->add_flag("--now", now, "Sync even while a back-off after failures holds");
    sync->add_flag("-q,--quiet", quiet, "Print only problems");
    enable = sync->add_subcommand("enable", "Turn sync on with the remote URL; clears the failure record");
    enable->add_option("URL", url, "The remote: anything git accepts as a remote location")
        ->required()
        ->check(kRemoteUrl);
    disable = sync->add_subcommand("disable", "Turn sync off");
    sync->require_subcommand(0, 1);

    doctor = app.add_subcommand("doctor", "Check git, the home, the settings and the repositories");
    doctor->add_flag("--json", json, "Print JSON (keys: see the README)");

    log = app.add_subcommand("log", "An agent's commits with where each was made");
    log->add_option("ID", id, "The agent")->required()->check(kAgentId);
    log->add_option("-n,--max-count", count, "How many commits, newest first")->check(kCount)->capture_default_str();
    log->add_flag("-v,--long", log_form.long_form, "Show each commit's work context on a second line");
    log->add_flag("--json", log_form.json, "Print JSON (keys: see the README)");
    log->add_flag("--no-pager", log_form.no_pager, "Do not page the output on a terminal");

    // The options of the program, given before the command or after it.
    for (CLI::App* command : {status, sync, doctor, log}) command->fallthrough();
  }

  // The command's exit status.
  int run() const {
    using qel::cli::ColourChoice;
    const ColourChoice chosen = colour == "always"  ? ColourChoice::Always
                                : colour == "never" ? ColourChoice::Never
                                                    : ColourChoice::Auto;
    qel::cli::choose_output({.colour = chosen, .utc = utc});
    if (*status) return qel::cli::status_command(json);
    if (*enable) return qel::cli::enable_command(url);
    if (*disable) return qel::cli::disable_command();
    if (*sync) return qel::cli::sync_command(ids, now, quiet);
    if (*doctor) return qel::cli::doctor_command(json);
    return qel::cli::log_command(id, count, log_form);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qel::cli::end_git_on_signals();
  CommandLine command_line;
  try {
    command_line.app.parse(argc, argv);
    if (command_line.app.get_subcommands().empty()) throw CLI::RequiredError("A command");
  } catch (const CLI::ParseError& error) {
    // --help and --version end the parse too, successfully.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return command_line.app.exit(error);
    std::cerr << "qel: " << qel::printable(error.what())
              << "\nRun 'qel --help' for the commands, 'qel COMMAND --help' for one.\n";
    return kBadCommandLine;
  }
  try {
    return command_line.run();
  } catch (const std::exception& error) {  // FatalError (no home) among them
    return qel::cli::report_error(error.what());
  }
}
