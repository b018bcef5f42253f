// qel log: an agent's commits with their work context in columns.
#include <iostream>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"

namespace qel::cli {
namespace {

constexpr std::size_t kShortSha = 10;

std::string short_sha(std::string_view sha) { return std::string(sha.substr(0, kShortSha)); }

std::string or_dash(const std::optional<std::string>& value) { return value && !value->empty() ? *value : "-"; }

}  // namespace

int log_command(const std::string& id, std::size_t count) {
  if (!home_readable()) return 1;
  auto commits = agent_log(id, count);
  if (!commits) return report_error(to_string(commits.error()));
  if (commits->empty()) return report_error("agent " + id + " has no branch in the tracked repository");
  std::vector<std::vector<std::string>> rows{
      {"COMMIT", "TIME", "MACHINE", "PROJECT", "BRANCH", "HEAD-SHA", "HEAD-SUBJECT", "SUBJECT"}};
  for (const AgentCommit& commit : *commits) {
    const std::optional<WorkContext>& context = commit.context;
    rows.push_back({short_sha(commit.commit.sha), commit.commit.time, context ? context->machine : "-",
                    context ? context->project : "-", context ? or_dash(context->branch) : "-",
                    context && context->head_sha ? short_sha(*context->head_sha) : "-",
                    context ? or_dash(context->head_subject) : "-", commit.commit.subject});
  }
  print_columns(std::cout, rows);
  return 0;
}

}  // namespace qel::cli
