// What qel tells about itself: its help, the one line a bad command line
// gets, the completion scripts as the real shells run them, and the manual
// page as groff, mandoc and man read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli_run.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "unit/support.hpp"

namespace qel::test {
namespace {

using platform::path_to_text;

const fs::path kSourceDir = QEL_SOURCE_DIR;
const fs::path kManualPage = QEL_MANUAL_PAGE;

// Runs `program args...` with the directory of qel first on PATH, so that
// a completion script finds the program as a user's shell would.
ProgramRun run_with_qel_on_path(const std::string& program, const std::vector<std::string>& args) {
  // The inherited PATH stays behind the program's directory because the scripts need other tools
  // too: the one in bash_completions calls sed.
  const std::string path = path_to_text(fs::path(QEL_PROGRAM).parent_path()) + ":" + std::getenv("PATH");
  return run_program({.program = program, .args = args, .set_env = {{"PATH", path}}});
}

// A home whose tracked repository keeps the agents rimu and tolvo.
struct HomeWithAgents {
  // The member `home` is constructed before this body runs, so the worktrees are made inside the
  // temporary home. Tolvo is made before rimu on purpose of the checks: the tests expect rimu
  // first, which shows that the candidates do not follow the order of creation.
  HomeWithAgents() {
    for (const char* agent : {"tolvo", "rimu"}) {
      const auto made = ensure_agent_worktree(agent);
      EXPECT_TRUE(made) << agent;
    }
    // Tolvo's files, which show, diff and restore complete.
    write_text(home.path() / "psyches" / "tracked" / "agents" / "tolvo" / "notes.md", "");
    // The space in this name shows whether a script keeps a path whole: bash and fish must give it
    // as one candidate on one line, and zsh must insert it with the space escaped.
    write_text(home.path() / "psyches" / "tracked" / "agents" / "tolvo" / "logs" / "day one.md", "");
  }
  TempHome home;
};

TEST(QelHelp, HelpAndBadCommandLines) {
  const TempHome home;
  const ProgramRun help = qel({"--help"});
  // Stops at once when the help fails, because the first two rows below take this output as their
  // expected text.
  ASSERT_EQ(help.status, 0);
  // Both streams are compared whole, so a row fails on an extra line as well as on a changed one.
  // A bad command line gives status 2 and nothing on standard output. The message for -n names the
  // long option, and a mistyped word after "help sync" is matched against the commands of sync.
  // The last row differs: asking for the paths of an unknown agent succeeds in silence, so that a
  // Tab press never prints an error into the prompt.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // the help of the command line given, or nothing
    std::string err;
  } cases[] = {
      {{}, 0, help.out, ""},
      {{"help"}, 0, help.out, ""},
      {{"help", "log"}, 0, qel({"log", "--help"}).out, ""},
      {{"help", "sync", "enable"}, 0, qel({"sync", "enable", "--help"}).out, ""},
      {{"stauts"}, 2, "", "qel: unknown command 'stauts'; did you mean 'status'?\n"},
      {{"lgo", "tolvo"}, 2, "", "qel: unknown command 'lgo'; did you mean 'log'?\n"},
      {{"help", "stauts"}, 2, "", "qel: help: unknown command 'stauts'; did you mean 'status'?\n"},
      {{"help", "sync", "enabel"}, 2, "", "qel: help: unknown command 'enabel'; did you mean 'enable'?\n"},
      {{"--jsn"}, 2, "", "qel: unknown option '--jsn'\n"},
      {{"status", "--jsn"}, 2, "", "qel: unknown option '--jsn' for status\n"},
      {{"doctor", "--now"}, 2, "", "qel: unknown option '--now' for doctor\n"},
      {{"log", "tolvo", "-n"}, 2, "", "qel: log: option '--max-count' needs a value\n"},
      {{"log", "tolvo", "-n", "5", "-n", "6"}, 2, "", "qel: log: option '--max-count' takes one value\n"},
      {{"help", "log", "x"}, 2, "", "qel: help: unknown command 'x': log has no commands\n"},
      {{"completion"}, 2, "", "qel: completion: missing shell (bash, zsh or fish)\n"},
      {{"completion", "tcsh"}, 2, "", "qel: completion: SHELL: must be bash, zsh or fish\n"},
      {{"completion", "paths"}, 2, "", "qel: completion: --agent goes with paths, and only with it\n"},
      {{"completion", "bash", "--agent", "tolvo"},
       2,
       "",
       "qel: completion: --agent goes with paths, and only with it\n"},
      {{"completion", "paths", "--agent", "ghost"}, 0, "", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const ProgramRun run = qel(row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
  }
}

TEST(QelHelp, TheHelpNamesTheEnvironmentTheExitStatusAndTheManualPage) {
  const ProgramRun help = qel({"--help"});
  // These texts are matched literally, including the run of spaces after QEL_HOME, so a change to
  // the column layout of the help breaks this test too.
  for (const char* text : {"QEL_HOME          the home directory; when unset or empty, $XDG_DATA_HOME/qel",
                           "$HOME/.local/share/qel", "NO_COLOR", "QEL_PAGER, PAGER", "TZ", "QEL_SYNC_PROGRAM",
                           "Exit status: 0 all is well, 1 a problem found or met, 2 a bad command line.", "man qel"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;
  }
  // The help of both commands sends the reader to the manual page for the JSON keys;
  // NamesEveryKeyOfTheJsonOutput checks that the page really has them.
  for (const char* command : {"status", "doctor"}) {
    const ProgramRun run = qel({command, "--help"});
    EXPECT_NE(run.out.find("Print JSON (keys: see man qel)"), std::string::npos) << run.out;
  }
}

TEST(QelCompletion, ThePrintedScriptsAreTheFilesOfTheTree) {
  // zsh loads completion functions from files whose names start with an underscore, which is why
  // its file is not named like the other two.
  const struct {
    const char* shell;
    const char* file;
  } cases[] = {{"bash", "qel.bash"}, {"zsh", "_qel"}, {"fish", "qel.fish"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.shell);
    const ProgramRun run = qel({"completion", row.shell});
    EXPECT_EQ(run.status, 0);
    // The tests below load the scripts from the source tree. This equality is what makes their
    // results hold for the scripts that the program prints as well.
    EXPECT_EQ(run.out, read_text(kSourceDir / "completion" / row.file));
    EXPECT_EQ(run.err, "");
  }
}

TEST(QelCompletion, TheAgentsListIsSilentAndCreatesNothingWithoutAHome) {
  const TempDir dir;
  // The home named here does not exist, but its parent does. The check of the parent's contents at
  // the end would therefore show a home created by a mere completion, or anything left beside it.
  const ScopedEnv mistyped("QEL_HOME", path_to_text(dir.path() / "mistyped"));
  const ProgramRun run = qel({"completion", "agents"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// Completes `line` (the cursor at its end) in a real bash with the script
// of the tree, through the function the script registers for qel; the
// candidates, one a line.
std::string bash_completions(const std::string& line) {
  // Plays the part of readline. For "qel log " the read drops the trailing space, so an empty word
  // is added and COMP_CWORD is 2, the word about to be typed. "qel --color=a" becomes the words
  // qel, --color, = and a, with COMP_CWORD 3. The function's name is taken from what `complete -p`
  // prints after -F, and it gets the three arguments bash itself passes: the command, the current
  // word and the one before it. With no candidates, printf still prints one empty line.
  const std::string script = R"(
source "$1"
line=$2
# The words as readline splits them: "=" is one of its own (COMP_WORDBREAKS).
read -ra COMP_WORDS <<<"${line//=/ = }"
[[ $line == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
function=$(complete -p qel | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
"$function" qel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  // The word after the script text becomes $0, so the path of the completion script arrives as $1
  // and the line to complete as $2.
  const ProgramRun run = run_with_qel_on_path(
      "bash", {"--norc", "-c", script, "bash", path_to_text(kSourceDir / "completion" / "qel.bash"), line});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(QelCompletion, BashCompletesCommandsOptionsAndTheAgentsOfTheHome) {
  const HomeWithAgents home;
  // The candidates are compared whole and in order. A lone "\n" means none, as after "qel show
  // tolvo ", where a revision is due. Since "=" is a word of its own, "--color=a" yields bare
  // values without the option in front. Paths of diff are offered only after "--", while show and
  // restore offer them right after the revision.
  const struct {
    std::string line;
    std::string candidates;
  } cases[] = {
      {"qel st", "status\n"},
      {"qel log ", "rimu\ntolvo\n"},
      {"qel log -n 5 t", "tolvo\n"},
      {"qel sync ", "enable\ndisable\nbackground\nrimu\ntolvo\n"},
      {"qel sync background ", "on\noff\n"},
      {"qel sync --now r", "rimu\n"},
      {"qel help sync ", "enable\ndisable\nbackground\n"},
      {"qel log --n", "--no-pager\n"},
      {"qel --color=a", "auto\nalways\n"},
      {"qel completion ", "bash\nzsh\nfish\n"},
      // Options and their values, in every form and place, are passed over.
      {"qel --color=always st", "status\n"},
      {"qel --color always st", "status\n"},
      {"qel --utc log ", "rimu\ntolvo\n"},
      {"qel log --utc ", "rimu\ntolvo\n"},
      {"qel log --color=never ", "rimu\ntolvo\n"},
      {"qel log --color never t", "tolvo\n"},
      {"qel log --max-count=5 t", "tolvo\n"},
      {"qel log -n5 t", "tolvo\n"},
      {"qel log --json --no-pager -v r", "rimu\n"},
      {"qel --color=never sync --utc r", "rimu\n"},
      {"qel sync enable --", "--help\n"},
      // The options of a run go with agents only, not with enable or disable.
      {"qel sync --now ", "rimu\ntolvo\n"},
      {"qel sync -q r", "rimu\n"},
      {"qel status --", "--json\n--help\n--color\n--utc\n"},
      {"qel sh", "show\n"},
      {"qel show ", "rimu\ntolvo\n"},
      {"qel show tolvo ", "\n"},
      {"qel show tolvo ~1 ", "logs/day one.md\nnotes.md\n"},
      {"qel show tolvo ~1 n", "notes.md\n"},
      {"qel restore tolvo ~1 notes.md l", "logs/day one.md\n"},
      {"qel diff tolvo ~1 -- l", "logs/day one.md\n"},
      {"qel diff tolvo ~1 ", "\n"},
      {"qel diff --utc t", "tolvo\n"},
      {"qel diff tolvo --", "--json\n--no-pager\n--help\n--color\n--utc\n"},
      {"qel res", "restore\n"},
      {"qel restore r", "rimu\n"},
      {"qel restore --dry-run r", "rimu\n"},
      {"qel restore tolvo --d", "--dry-run\n"},
      {"qel log --since 2026-05-04T09:00:00Z --machine box-7 t", "tolvo\n"},
      {"qel log --machine=box-7 t", "tolvo\n"},
      {"qel help d", "doctor\ndiff\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(bash_completions(row.line), row.candidates);
  }
}

TEST(QelCompletion, FishCompletesCommandsAndTheAgentsOfTheHome) {
  const HomeWithAgents home;
  // fish prints each candidate with a tab and its description, and nothing at all when there is
  // none, so an empty string stands here where the bash table has "\n". It also lists in sorted
  // order: off before on, where bash keeps the order of the script. "abcd" is just a word in the
  // place of a revision; paths are offered after it all the same. After one file, show offers no
  // more, but restore does.
  const struct {
    std::string line;
    std::string candidates;
  } cases[] = {
      {"qel st", "status\tThe home, the sync, every agent and project\n"},
      {"qel log ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel sync --",
       "--color\tWhen to colour the output\n--help\tPrint the help and exit\n"
       "--now\tSync even while a back-off after failures holds\n--quiet\tPrint only problems\n"
       "--utc\tShow times in UTC\n"},
      // Options and their values, in every form and place, are passed over.
      {"qel --color=always st", "status\tThe home, the sync, every agent and project\n"},
      {"qel --color always st", "status\tThe home, the sync, every agent and project\n"},
      {"qel --utc log ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel log --utc ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel log --color=never ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel log --color never t", "tolvo\tAgent\n"},
      {"qel log -n 5 t", "tolvo\tAgent\n"},
      {"qel log --max-count=5 t", "tolvo\tAgent\n"},
      // The options of a run go with agents only, not with enable or disable.
      {"qel sync --now ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel sync enable --", "--help\tPrint the help and exit\n"},
      {"qel sync background ", "off\non\n"},
      {"qel res", "restore\tBring an agent's files back to a revision, as a new commit\n"},
      {"qel show ", "rimu\tAgent\ntolvo\tAgent\n"},
      {"qel diff --no-pager t", "tolvo\tAgent\n"},
      {"qel restore --",
       "--color\tWhen to colour the output\n--dry-run\tSay what would change, change nothing\n"
       "--help\tPrint the help and exit\n--json\tPrint JSON\n--utc\tShow times in UTC\n"},
      {"qel log --since 2026-05-04 t", "tolvo\tAgent\n"},
      {"qel show tolvo abcd ", "logs/day one.md\tFile\nnotes.md\tFile\n"},
      {"qel show tolvo abcd notes.md ", ""},
      {"qel restore tolvo abcd notes.md l", "logs/day one.md\tFile\n"},
      {"qel diff tolvo abcd -- n", "notes.md\tFile\n"},
      {"qel diff tolvo abcd n", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    // --no-config keeps the user's own fish settings out of the result. `complete -C` prints the
    // candidates for the line it is given, so no terminal is needed, unlike for zsh.
    const ProgramRun run =
        run_with_qel_on_path("fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                                      path_to_text(kSourceDir / "completion" / "qel.fish"), row.line});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, row.candidates);
    EXPECT_EQ(run.err, "");
  }
}

TEST(QelCompletion, ZshCompletesCommandsAndTheAgentsOfTheHome) {
  // The terminal echoes what is typed, so the prompt and the mark are typed in a spelling that
  // differs from what they print: RE%{%}ADY shows as READY, and EN''D-MARK as END-MARK. Typed
  // plainly, the echo itself would match and end the reading too early. Ctrl-U clears the
  // completed line before the echo command, so no completed qel command is ever run. compinit gets
  // -D to write no dump file and -u to ask no question about directory ownership, which would
  // block the session.
  const HomeWithAgents home;
  // An interactive zsh on a pseudo-terminal of zpty's: each line is typed
  // with a Tab once the prompt shows, then a command that prints a mark of
  // its own ends the reading where the completion's output ends, and the
  // next line waits for the next prompt. What each
  // line showed is printed after a line of its own, "--- line N".
  const std::string script = R"(
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='RE%{%}ADY> '; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -r z out '*READY> *'
for ((n = 2; n <= $#; n++)); do
  zpty -w -n z "${argv[n]}"$'\t'
  zpty -w z $'\C-u'"echo EN''D-MARK-$n"
  zpty -r z out "*END-MARK-$n*"
  print -r -- "--- line $n"
  print -r -- "$out"
  zpty -r z prompt '*READY> *'
done
)";
  // The output holds terminal control sequences and the echo of the typed line, so it is searched
  // for texts and not compared whole. A text must therefore contain something that was not typed.
  // With a single match the whole completed line is expected, with several only the listed names.
  // `not_shown` serves where an option must remove candidates, as --now does with enable, disable
  // and background.
  const struct {
    std::string line;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown = {};
  } cases[] = {
      {"qel st", {"qel status"}},
      {"qel log ", {"rimu", "tolvo"}},
      {"qel sync ", {"enable", "disable", "background", "rimu", "tolvo"}},
      {"qel sync background of", {"qel sync background off"}},
      {"qel --color=", {"always", "auto", "never"}},
      // Options and their values, in every form and place, are passed over.
      {"qel --color=always st", {"qel --color=always status"}},
      {"qel --color always st", {"qel --color always status"}},
      {"qel --utc log ", {"rimu", "tolvo"}},
      {"qel log --utc ", {"rimu", "tolvo"}},
      {"qel log --color=never ", {"rimu", "tolvo"}},
      {"qel log --color never t", {"qel log --color never tolvo"}},
      {"qel log -n 5 t", {"qel log -n 5 tolvo"}},
      {"qel log --max-count=5 t", {"qel log --max-count=5 tolvo"}},
      {"qel sync --utc ", {"enable", "disable", "background", "rimu", "tolvo"}},
      {"qel sync --now ", {"rimu", "tolvo"}, {"enable", "disable", "background"}},
      {"qel sho", {"qel show"}},
      {"qel show ", {"rimu", "tolvo"}},
      {"qel diff --utc ", {"rimu", "tolvo"}},
      {"qel restore --dry-run t", {"qel restore --dry-run tolvo"}},
      {"qel log --machine=box-7 t", {"qel log --machine=box-7 tolvo"}},
      {"qel show tolvo abcd n", {"qel show tolvo abcd notes.md"}},
      {"qel restore tolvo abcd notes.md l", {"qel restore tolvo abcd notes.md logs/day\\ one.md"}},
      {"qel diff tolvo abcd -- n", {"qel diff tolvo abcd -- notes.md"}},
  };
  // "zsh" becomes $0 and the completion directory $1, so the line of the first row is $2. The loop
  // in the script therefore starts at 2.
  std::vector<std::string> args{"-f", "-c", script, "zsh", path_to_text(kSourceDir / "completion")};
  // One zsh session types all the lines in turn, so the rows and the printed sections share one
  // order.
  for (const auto& row : cases) args.push_back(row.line);
  const ProgramRun run = run_with_qel_on_path("zsh", args);
  EXPECT_EQ(run.status, 0) << run.err;
  for (std::size_t at = 0; at < std::size(cases); ++at) {
    const auto& row = cases[at];
    SCOPED_TRACE(row.line);
    const std::string mark = "--- line " + std::to_string(at + 2) + "\n";
    const std::size_t begin = run.out.find(mark);
    // Has to stop the test, because the position is used to cut the output just below.
    ASSERT_NE(begin, std::string::npos) << run.out;
    // The section runs up to the next mark, searched from begin + 1 so that it does not find its
    // own. After the last row there is no next mark: find gives npos, the length stays huge, and
    // substr cuts it at the end of the output.
    const std::string shown =
        run.out.substr(begin + mark.size(), run.out.find("--- line ", begin + 1) - begin - mark.size());
    for (const std::string& text : row.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
    for (const std::string& text : row.not_shown)
      EXPECT_EQ(shown.find(text), std::string::npos) << text << " in " << shown;
  }
}

TEST(QelManualPage, RendersWithoutAWarning) {
  const std::string page = path_to_text(kManualPage);
  // groff -z formats the page without printing it, and -ww turns on all its warnings. mandoc's
  // lint mode parses the page and reports what it finds at the level of a warning or above.
  const struct {
    const char* program;
    std::vector<std::string> args;
  } checkers[] = {
      {"groff", {"-man", "-ww", "-z", page}},
      {"mandoc", {"-T", "lint", "-W", "warning", page}},
  };
  for (const auto& row : checkers) {
    SCOPED_TRACE(row.program);
    const ProgramRun run = run_program({.program = row.program, .args = row.args});
    EXPECT_EQ(run.status, 0);
    // The two streams are joined because the checkers differ in where they report: mandoc's lint
    // writes to standard output, groff to standard error. The text matters beside the status,
    // since groff can warn and still exit with 0.
    EXPECT_EQ(run.out + run.err, "");
  }
  // The fixed width keeps the rendering independent of the terminal the tests run in, and -l makes
  // man read this very file instead of searching for an installed page.
  const ProgramRun man = run_program({.program = "man", .args = {"-l", page}, .set_env = {{"MANWIDTH", "80"}}});
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  // The last text joins the program's name with QEL_VERSION, so a page that carries another
  // version than the build fails here.
  for (const char* section : {"SYNOPSIS", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "JSON KEYS",
                              "EXAMPLES", "SEE ALSO", "qel " QEL_VERSION}) {
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  }
}

// Every key of `document`, at any depth.
void collect_keys(const nlohmann::json& document, std::set<std::string>& keys) {
  // {"home":{"path":"x"}} gives both "home" and "path". Array elements add no key of their own but
  // are searched for objects; other values, including the discarded value of a failed parse, add
  // nothing.
  if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      keys.insert(key);
      collect_keys(value, keys);
    }
  } else if (document.is_array()) {
    for (const auto& value : document) collect_keys(value, keys);
  }
}

// The words the page sets in bold (.B and .BR lines), a dotted key
// ("home.path") giving each of its parts.
std::set<std::string> bold_words(const std::string& page) {
  std::set<std::string> words;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Works on the source of the page, not on its rendering. Bold set in any other way, such as by
    // a font escape inside a line, is not seen, so a key has to stand on a line of one of these
    // two macros.
    if (!line.starts_with(".B ") && !line.starts_with(".BR ")) continue;
    std::string word;
    // The text starts at the space after the macro, so the macro's own name is not taken for a
    // word. The space added at the end closes a word that reaches the end of the line. ".BR
    // home.path ," gives "home" and "path".
    for (const char c : line.substr(line.find(' ')) + ' ') {
      // The cast is needed because isalnum is undefined for negative values, which the bytes of
      // non-ASCII text can have where char is signed.
      if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
        word += c;
      } else if (!word.empty()) {
        words.insert(word);
        word.clear();
      }
    }
  }
  return words;
}

TEST(QelManualPage, NamesEveryKeyOfTheJsonOutput) {
  // With agents in the home, the documents also have entries to describe, so keys found only
  // inside such entries can be collected too.
  const HomeWithAgents home;
  std::set<std::string> keys;
  for (const char* command : {"status", "doctor"}) {
    const ProgramRun run = qel({command, "--json"});
    // With exceptions off, output that is not JSON gives a discarded value and no keys, which the
    // check after the loop is there to notice.
    collect_keys(nlohmann::json::parse(run.out, nullptr, false), keys);
  }
  // Without this check, two unreadable documents would leave `keys` empty and the loop below would
  // pass without comparing anything.
  ASSERT_TRUE(keys.contains("sync_stashes") && keys.contains("problems")) << "both documents were read";
  const std::set<std::string> bold = bold_words(read_text(kManualPage));
  // The check goes one way only: every key must be bold on the page, but bold words that are not
  // keys, such as commands and options, are fine.
  for (const std::string& key : keys) EXPECT_TRUE(bold.contains(key)) << key;
}

#if QEL_INSTALL_RULES
TEST(QelInstall, CompletionsAndTheManualPageGoWhereTheShellsAndManLook) {
  const TempDir prefix;
  // Installs from the existing build directory into a temporary prefix, so the test leaves the
  // directories of the system alone.
  const ProgramRun install = run_program(
      {.program = QEL_CMAKE_COMMAND, .args = {"--install", QEL_BUILD_DIR, "--prefix", path_to_text(prefix.path())}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const struct {
    const char* installed;
    fs::path from;
  } cases[] = {
      {"share/bash-completion/completions/qel", kSourceDir / "completion" / "qel.bash"},
      {"share/zsh/site-functions/_qel", kSourceDir / "completion" / "_qel"},
      {"share/fish/vendor_completions.d/qel.fish", kSourceDir / "completion" / "qel.fish"},
      {"share/man/man1/qel.1", kManualPage},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.installed);
    EXPECT_EQ(read_text(prefix.path() / row.installed), read_text(row.from));
  }

  // Each shell finds its script where it looks for completions of
  // programs installed under the prefix (fish only for a program on PATH),
  // and takes it as qel's.
  const std::string share = path_to_text(prefix.path() / "share");
  const std::string path = path_to_text(prefix.path() / "bin") + ":" + std::getenv("PATH");
  // bash and zsh are asked what they registered for qel: `complete -p` prints the whole
  // registration, and _comps is the table from command to function that compinit fills. fish is
  // asked for a real completion instead, so its row also depends on the description of status in
  // the script.
  const struct {
    const char* shell;
    std::string script;
    std::string finds;
  } shells[] = {
      {"bash", "source /usr/share/bash-completion/bash_completion && __load_completion qel && complete -p qel",
       "complete -F _qel qel\n"},
      {"zsh", "fpath=(" + share + "/zsh/site-functions $fpath); autoload -Uz compinit; compinit -D; print $_comps[qel]",
       "_qel\n"},
      {"fish", "complete -C 'qel st'", "status\tThe home, the sync, every agent and project\n"},
  };
  for (const auto& row : shells) {
    SCOPED_TRACE(row.shell);
    // std::string makes the comparison look at the characters; two plain char pointers would
    // compare addresses. zsh gets -f as well, to skip the user's startup files. XDG_DATA_DIRS
    // names only the share directory of the prefix, which is where bash and fish are to find their
    // scripts.
    const ProgramRun run = run_program({.program = row.shell,
                                        .args = {row.shell == std::string("zsh") ? "-fc" : "-c", row.script},
                                        .set_env = {{"XDG_DATA_DIRS", share}, {"PATH", path}}});
    EXPECT_EQ(run.out, row.finds) << run.err;
  }
  // man finds the page under the prefix's manual directory.
  const ProgramRun found =
      run_program({.program = "man", .args = {"-M", path_to_text(prefix.path() / "share" / "man"), "-w", "qel"}});
  // With -w man prints the path of the page it would show, so the comparison proves which file was
  // found and not just that some page named qel exists.
  EXPECT_EQ(found.out, path_to_text(prefix.path() / "share" / "man" / "man1" / "qel.1") + "\n") << found.err;
}
#endif

}  // namespace
}  // namespace qel::test
