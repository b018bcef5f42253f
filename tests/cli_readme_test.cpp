// The README's examples are what the program prints: its terminal session
// is run command by command, as a user would type it, and what each
// command printed is compared with what the README shows, times, ages,
// commit ids and the user's home masked.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli_run.hpp"
#include "common/platform/text.hpp"
#include "unit/support.hpp"
#include "unit/tracked_support.hpp"

namespace qel::test {
namespace {

using platform::path_to_text;

// One command of a session and what it printed.
struct Step {
  std::string command;
  std::string output;
};

// The first session of `markdown` (a ```console block) after the line
// `heading`: each line that begins with "$ " is a command, the lines up to
// the next one its output.
std::vector<Step> console_session(const std::string& markdown, const std::string& heading) {
  std::vector<Step> steps;
  std::istringstream lines(markdown);
  bool below = false;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (!below) {
      below = line == heading;
    } else if (!inside) {
      inside = line == "```console";
    } else if (line == "```") {
      break;
    } else if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), ""});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
  }
  return steps;
}

// `text` with what differs from run to run masked: clock times ("<time>",
// the zone's offset kept), how far off they are ("<age>", the padding after
// one in a column made two spaces), commit ids ("<sha>").
std::string masked(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "<time>");
  text =
      std::regex_replace(text, std::regex(R"(\d+ (s|min|h|days?|years?) ago|in \d+ (s|min|h|days?|years?))"), "<age>");
  text = std::regex_replace(text, std::regex(R"(([ (])now([ )]))"), "$1<age>$2");
  text = std::regex_replace(text, std::regex("<age> {2,}"), "<age>  ");
  return std::regex_replace(text, std::regex(R"(\b[0-9a-f]{10}\b)"), "<sha>");
}

// Runs the session under `heading` and compares what each command printed.
void expect_session_printed(const std::string& heading) {
  const std::vector<Step> session = console_session(read_text(fs::path(QEL_SOURCE_DIR) / "README.md"), heading);
  ASSERT_GE(session.size(), 5u);
  // The user's home (the README's /home/me), the project they work on
  // (shop, at "fix the basket"), and their agent tool, which commits
  // notes.md through the library: "update notes" first, "more notes" then.
  const TempDir dir;
  const fs::path me = dir.path() / "me";
  fs::create_directories(me);
  const fs::path shop = dir.path() / "shop";
  make_repository(shop, {"fix the basket"});
  StandIns tool;
  tool.add("my-agent-tool",
           "runs=\"$HOME/.my-agent-tool-runs\"\n"
           "if [ -e \"$runs\" ]; then message='more notes'; else message='update notes'; fi\n"
           ": >> \"$runs\"\n"
           "exec '" QEL_TEST_WORKER "' commit tolvo notes.md \"$message\"\n");
  // Every command, after a mark of its own, in one shell in the project.
  std::string script = "cd \"$1\" || exit 1\nexec 2>&1\n";
  for (std::size_t at = 0; at < session.size(); ++at) {
    script += "echo '--- step " + std::to_string(at) + "'\n" + session[at].command + "\n";
  }
  const std::string path =
      path_to_text(fs::path(QEL_PROGRAM).parent_path()) + ":" + path_to_text(tool.dir()) + ":" + std::getenv("PATH");
  const ProgramRun run = run_program(
      {.program = "bash",
       .args = {"--norc", "-c", script, "bash", path_to_text(shop)},
       .unset_env = {"QEL_HOME", "XDG_DATA_HOME", "QEL_PAGER", "PAGER"},
       .set_env = {
           {"HOME", path_to_text(me)}, {"PATH", path}, {"TZ", "XYZ-2"}, {"NO_COLOR", "1"}, {"COMPUTERNAME", "box-7"}}});
  std::string printed = run.out;
  for (std::size_t at; (at = printed.find(path_to_text(me))) != std::string::npos;) {
    printed.replace(at, path_to_text(me).size(), "/home/me");
  }
  for (std::size_t at = 0; at < session.size(); ++at) {
    SCOPED_TRACE("$ " + session[at].command);
    const std::string mark = "--- step " + std::to_string(at) + "\n";
    const std::size_t begin = printed.find(mark);
    ASSERT_NE(begin, std::string::npos) << printed;
    const std::size_t end = printed.find("--- step ", begin + mark.size());
    EXPECT_EQ(masked(printed.substr(begin + mark.size(), end - begin - mark.size())), masked(session[at].output));
  }
}

TEST(QelReadme, TheTerminalSessionIsWhatTheProgramPrints) { expect_session_printed("## The `qel` command"); }

TEST(QelReadme, TheSessionOfFilesThroughTimeIsWhatTheProgramPrints) {
  expect_session_printed("## An agent's files through time");
}

}  // namespace
}  // namespace qel::test
