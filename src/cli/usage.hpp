// What a command line that cannot be run is told: the parse errors of CLI11
// in qel's own words, on one line, and the command a mistyped word was
// probably meant to be.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace qel::cli {

// The reason, without "qel: ", why `app` cannot run the command line whose
// parse threw `error`: "log: missing agent ID", "unknown option '--jsn' for
// status", "unknown command 'stauts'; did you mean 'status'?".
[[nodiscard]] std::string usage_error(const CLI::App& app, const CLI::ParseError& error);

// "unknown command 'WORD'" for a word that names no command of `app`, with
// the closest command when one is close enough to be a slip of the fingers,
// or else where the commands are listed.
[[nodiscard]] std::string unknown_command(const CLI::App& app, const std::string& word);

// The command `app` with its parents' names before it: "sync enable"; empty
// for the program itself.
[[nodiscard]] std::string command_path(const CLI::App& app);

}  // namespace qel::cli
