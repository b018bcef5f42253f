// qel log: an agent's commits (those of a time, a machine or paths when
// asked), one line each that fits the terminal (80 columns in a pipe),
// with their work context on a second line on request, or as JSON. On a
// terminal it goes through the pager.
#include <algorithm>
#include <sstream>

#include "commands.hpp"
#include "output.hpp"
#include "pager.hpp"
#include "qel/qel.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

constexpr std::size_t kShortSha = 10;
constexpr std::size_t kPipeColumns = 80;
constexpr std::string_view kEllipsis = "…";

std::string short_sha(std::string_view sha) { return std::string(sha.substr(0, kShortSha)); }

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, end));
}

// `text` cut to `columns` characters, its end replaced with "…" when cut.
std::string cut_to(const std::string& text, std::size_t columns) {
  if (width(text) <= columns) return text;
  if (columns == 0) return "";
  return first_characters(text, columns - 1) + std::string(kEllipsis);
}

// A value of the work context, quoted when it holds a space or is empty,
// so that it cannot run into the next.
std::string value_text(std::string_view value) {
  const bool plain = !value.empty() && value.find_first_of(" \"") == std::string_view::npos;
  return plain ? printable(value) : quote(value);
}

// "    time: ...  machine: box-7  project: \"my shop\"  branch: main  head: 4f1c2e3a9b \"fix the basket\""
std::string context_line(const AgentCommit& commit) {
  std::string line = "    time: " + clock_time(commit.commit.time);
  if (!commit.context) return line;
  const WorkContext& context = *commit.context;
  line += "  machine: " + value_text(context.machine) + "  project: " + value_text(context.project);
  if (context.branch) line += "  branch: " + value_text(*context.branch);
  if (context.head_sha) {
    line += "  head: " + short_sha(*context.head_sha);
    if (context.head_subject) line += " " + quote(*context.head_subject);
  }
  return line;
}

std::string log_text(const std::vector<AgentCommit>& commits, bool long_form, std::size_t columns) {
  std::ostringstream out;
  std::vector<std::string> ages;
  std::size_t age_width = 0;
  for (const AgentCommit& commit : commits) {
    ages.push_back(age(commit.commit.time).value_or(clock_time(commit.commit.time)));
    age_width = std::max(age_width, width(ages.back()));
  }
  for (std::size_t at = 0; at < commits.size(); ++at) {
    std::string line =
        short_sha(commits[at].commit.sha) + "  " + ages[at] + std::string(age_width - width(ages[at]) + 2, ' ');
    const std::size_t room = columns > width(line) ? columns - width(line) : 0;
    out << line << cut_to(printable(commits[at].commit.subject), room) << '\n';
    if (long_form) out << context_line(commits[at]) << '\n';
  }
  return out.str();
}

Json context_json(const std::optional<WorkContext>& context) {
  if (!context) return nullptr;
  return Json{{"machine", context->machine},
              {"project", context->project},
              {"branch", optional_json(context->branch)},
              {"head_sha", optional_json(context->head_sha)},
              {"head_subject", optional_json(context->head_subject)}};
}

std::string log_json(const std::vector<AgentCommit>& commits) {
  Json list = Json::array();
  for (const AgentCommit& commit : commits) {
    list.push_back(Json{{"sha", commit.commit.sha},
                        {"time", commit.commit.time},
                        {"subject", commit.commit.subject},
                        {"context", context_json(commit.context)}});
  }
  return json_text(list);
}

}  // namespace

int log_command(const std::string& id, const HistoryFilter& filter, const LogForm& form) {
  if (!home_readable()) return 1;
  auto commits = agent_history(id, filter);
  if (!commits) return report_error(to_string(commits.error()));
  const std::size_t columns = terminal_columns(StdStream::Out).value_or(kPipeColumns);
  show_paged(form.json ? log_json(*commits) : log_text(*commits, form.long_form, columns), !form.no_pager);
  return 0;
}

}  // namespace qel::cli
