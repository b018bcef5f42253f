#include "usage.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

namespace qel::cli {
namespace {

// Every command of `app`, whether given on the command line or not.
std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The command selected deepest on the command line: where a missing or
// invalid argument belongs.
const CLI::App& deepest_selected(const CLI::App& app) {
  const std::vector<CLI::App*> selected = app.get_subcommands();
  return selected.empty() ? app : deepest_selected(*selected.front());
}

// The first word some command was left with and could not take. Which
// command CLI11 leaves it with depends on whether words fall through to
// the command's parents; it is reported for the command it was given to.
std::optional<std::string> leftover(const CLI::App& app) {
  if (const std::vector<std::string> words = app.remaining(false); !words.empty()) return words.front();
  const std::vector<CLI::App*> selected = app.get_subcommands();
  return selected.empty() ? std::nullopt : leftover(*selected.front());
}

// How many single-character edits (insert, delete, replace, swap two
// neighbours) turn `from` into `to`.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<std::vector<std::size_t>> cost(from.size() + 1, std::vector<std::size_t>(to.size() + 1));
  for (std::size_t i = 0; i <= from.size(); ++i) cost[i][0] = i;
  std::iota(cost[0].begin(), cost[0].end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t replace = cost[i - 1][j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
      }
    }
  }
  return cost[from.size()][to.size()];
}

// What a missing positional argument is, in words.
std::string argument_words(const std::string& name) {
  if (name == "ID") return "agent ID";
  if (name == "URL") return "remote URL";
  if (name == "SHELL") return "shell (bash, zsh or fish)";
  return name;
}

// The first positional argument of `command` that is required and was not
// given.
const CLI::Option* missing_argument(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() && option->get_required() && option->count() == 0) return option;
  }
  return nullptr;
}

// "COMMAND: " before a reason that belongs to a command; nothing for the
// program itself.
std::string prefixed(const CLI::App& command, const std::string& reason) {
  const std::string path = command_path(command);
  return path.empty() ? reason : path + ": " + reason;
}

// The command that owns the option an error's text starts with
// ("--color: ..."), looked for from `command` up: an option of the program
// given after a command is still the program's. The commands are the
// program's, never temporaries.
// NOLINTBEGIN(bugprone-return-const-ref-from-parameter)
const CLI::App& owner_of_option(const CLI::App& command, std::string_view text) {
  const std::size_t colon = text.find(": ");
  if (!text.starts_with('-') || colon == std::string_view::npos) return command;
  const std::string name(text.substr(0, colon));
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    if (app->get_option_no_throw(name) != nullptr) return *app;
  }
  return command;
}
// NOLINTEND(bugprone-return-const-ref-from-parameter)

// Why `word` on the command line of `command` (the program itself, or a
// command given) cannot be taken.
std::string extra_word_error(const CLI::App& command, const std::string& word) {
  const std::string path = command_path(command);
  if (word.starts_with('-')) return "unknown option '" + word + "'" + (path.empty() ? "" : " for " + path);
  if (path.empty()) return unknown_command(command, word);
  return path + ": unexpected argument '" + word + "'";
}

// CLI11's own wording, starting in lower case as qel's messages do; a
// name in capitals ("ID: ...") stays as it is.
std::string lower_first(std::string text) {
  const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
  if (text.size() > 1 && !lower(text[0]) && lower(text[1])) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// What is wrong with an option's values, from CLI11's "--max-count: 1
// required UINT missing" (the option last, without its value) or
// "--max-count: At Most 1 required but received 2" (given twice).
std::optional<std::string> option_values_problem(const CLI::ParseError& error) {
  const std::string_view text = error.what();
  const std::size_t colon = text.find(": ");
  if (!text.starts_with('-') || colon == std::string_view::npos) return std::nullopt;
  const std::string option = "option '" + std::string(text.substr(0, colon)) + "'";
  if (text.ends_with(" missing")) return option + " needs a value";
  if (text.substr(colon + 2).starts_with("At Most 1 ")) return option + " takes one value";
  return std::nullopt;
}

}  // namespace

std::string command_path(const CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  if (parent == nullptr) return "";
  const std::string before = command_path(*parent);
  return before.empty() ? app.get_name() : before + " " + app.get_name();
}

std::string unknown_command(const CLI::App& app, const std::string& word) {
  const std::string text = "unknown command '" + word + "'";
  const CLI::App* closest = nullptr;
  std::size_t closest_distance = 0;
  for (const CLI::App* command : commands_of(app)) {
    const std::size_t distance = edit_distance(word, command->get_name());
    if (closest == nullptr || distance < closest_distance) {
      closest = command;
      closest_distance = distance;
    }
  }
  // Two slips at most, and fewer than the word has letters: "x" is no
  // mistyped "log".
  if (closest != nullptr && closest_distance <= 2 && closest_distance < word.size()) {
    return text + "; did you mean '" + closest->get_name() + "'?";
  }
  const std::string path = command_path(app);
  if (commands_of(app).empty()) return text + ": " + path + " has no commands";
  return text + " (" + (path.empty() ? "qel help" : "qel help " + path) + " lists them)";
}

std::string usage_error(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App& command = deepest_selected(app);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    if (const auto word = leftover(app)) return extra_word_error(command, *word);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (const CLI::Option* option = missing_argument(command)) {
      return prefixed(command, "missing " + argument_words(option->get_name()));
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (const auto problem = option_values_problem(error)) {
      return prefixed(owner_of_option(command, error.what()), *problem);
    }
  }
  return prefixed(owner_of_option(command, error.what()), lower_first(error.what()));
}

}  // namespace qel::cli
