// qel diff: what changed in an agent's files between two revisions, as git
// shows a change (coloured like git's on a terminal, through the pager), or
// the list of changed files as JSON.
#include "changes.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "pager.hpp"
#include "qel/qel.hpp"

namespace qel::cli {

int diff_command(const std::string& id, const DiffRequest& request) {
  if (!home_readable()) return 1;
  ChangeSpan span{.paths = request.paths};
  // One revision: from it to the tip; none: the last commit's change.
  if (!request.revisions.empty()) span.from = request.revisions.front();
  if (request.revisions.size() > 1) span.to = request.revisions.back();
  if (request.json) {
    const auto changes = list_agent_changes(id, span);
    if (!changes) return report_error(to_string(changes.error()));
    print_json(changes_json(*changes));
    return 0;
  }
  const auto text = agent_change_text(id, span, coloured(StdStream::Out));
  if (!text) return report_error(to_string(text.error()));
  show_paged(*text, !request.no_pager);
  return 0;
}

}  // namespace qel::cli
