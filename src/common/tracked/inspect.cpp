#include "qel/inspect.hpp"

#include <algorithm>
#include <chrono>

#include "common/git/identity.hpp"
#include "common/git/seed_query.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/existing_seed.hpp"
#include "common/home/layout.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/leftovers.hpp"
#include "common/sync/settlement_record.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/commit_entry.hpp"
#include "common/tracked/git_failure.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/sync_stashes.hpp"
#include "qel/home.hpp"
#include "qel/sync_settings.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::optional<CommitSummary> last_commit(const fs::path& seed, const std::string& ref) {
  auto shown = query_seed(seed, {"log", "-1", kSummaryFormat, ref, "--"});
  if (!shown) return std::nullopt;
  std::string_view text = *shown;
  return read_summary(text);
}

// Whether origin/* speak of the remote the settings name: origin points at
// its URL (the wiring drops origin/* whenever origin changes), or the
// settings name none.
bool origin_is_the_settings_remote(const fs::path& seed) {
  const std::optional<std::string> wanted = load_sync_settings().remote_url;
  if (!wanted) return true;
  const auto origin = origin_url(seed);
  return origin && *origin == wanted;
}

// How the branch and origin/<branch> differ: the commits only the branch
// has, and those only origin/<branch> has. git counts both in one walk
// ("<ahead>\t<behind>").
struct Divergence {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};

std::optional<Divergence> divergence_from_origin(const fs::path& seed, const std::string& branch) {
  const std::string range = "refs/heads/" + branch + "...refs/remotes/origin/" + branch;
  auto counted = query_seed(seed, {"rev-list", "--left-right", "--count", range, "--"});
  if (!counted) return std::nullopt;
  const std::string_view text = *counted;
  const std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const auto ahead = parse_number<std::uint32_t>(text.substr(0, tab));
  const auto behind = parse_number<std::uint32_t>(text.substr(tab + 1));
  if (!ahead || !behind) return std::nullopt;
  return Divergence{*ahead, *behind};
}

// The time of the newest entry of origin/<branch>'s reflog, which git shows
// as "origin/<branch>@{<seconds since the epoch>}".
std::optional<std::string> last_reached(const fs::path& seed, const std::string& branch) {
  auto entry =
      query_seed(seed, {"log", "-g", "-1", "--date=unix", "--format=%gd", "refs/remotes/origin/" + branch, "--"});
  if (!entry || !entry->ends_with('}')) return std::nullopt;
  const std::size_t open = entry->rfind("@{");
  if (open == std::string::npos) return std::nullopt;
  return stamp_of_epoch(std::string_view(*entry).substr(open + 2, entry->size() - open - 3));
}

// The ids of the branches of `kind` in the repository.
std::vector<std::string> branch_ids(const fs::path& seed, TrackedKind kind) {
  std::vector<std::string> ids;
  const std::string prefix = branch_name(kind, "");
  auto listed = query_seed(seed, {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/heads/" + prefix + "*"});
  std::string_view rest = listed ? std::string_view(*listed) : std::string_view();
  while (!rest.empty()) {
    const std::string_view id = platform::take_line(rest).substr(prefix.size());
    if (is_valid_id(id)) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace

std::vector<std::string> list_worktrees(TrackedKind kind) {
  std::vector<std::string> ids;
  std::error_code error;
  const fs::path dir = layout::tracked_root() / kind_directory(kind);
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = platform::path_to_unicode(entry->path().filename());
    if (name && is_valid_id(*name) && platform::entry_exists(entry->path() / ".git")) ids.push_back(*name);
  }
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::string> list_tracked(TrackedKind kind) {
  std::vector<std::string> ids = list_worktrees(kind);
  if (const auto seed = existing_seed()) {
    std::ranges::copy(branch_ids(*seed, kind), std::back_inserter(ids));
    std::ranges::sort(ids);
    const auto [first, last] = std::ranges::unique(ids);
    ids.erase(first, last);
  }
  return ids;
}

std::expected<WorktreeStatus, TrackedError> worktree_status(TrackedKind kind, std::string_view id) {
  if (!is_valid_id(id)) return std::unexpected(TrackedError::invalid_id(std::string(id)));
  WorktreeStatus status;
  status.branch = branch_name(kind, id);
  status.path = worktree_path(kind, id);
  status.worktree_missing = !platform::entry_exists(status.path / ".git");
  if (const auto seed = existing_seed()) {
    // The rebase is looked for where git keeps it: only in a worktree linked to the seed.
    const auto linked = linked_worktree(status.path, *seed);
    status.rebase_in_progress = linked && rebase_in_progress(*linked);
    if (linked) status.kept_beside = sync::kept_beside(*linked);
    status.settlements = sync::recorded_settlements(status.branch);
    status.last_commit = last_commit(*seed, "refs/heads/" + status.branch);
    if (origin_is_the_settings_remote(*seed)) {
      if (const auto divergence = divergence_from_origin(*seed, status.branch)) {
        status.ahead = divergence->ahead;
        status.behind = divergence->behind;
      }
      status.last_reached = last_reached(*seed, status.branch);
    }
    status.sync_stashes =
        static_cast<std::uint32_t>(std::ranges::count(sync_stashes(*seed), status.branch, &SyncStash::branch));
  }
  return status;
}

std::expected<std::vector<AgentCommit>, TrackedError> agent_log(std::string_view agent_id, std::size_t max_count) {
  if (!is_valid_id(agent_id)) return std::unexpected(TrackedError::invalid_id(std::string(agent_id)));
  std::vector<AgentCommit> commits;
  const auto seed = existing_seed();
  if (!seed || max_count == 0) return commits;
  const std::string ref = "refs/heads/" + branch_name(TrackedKind::Agent, agent_id);
  // An agent without a branch has no commits; that is no failure.
  if (auto tip = query_seed(*seed, {"rev-parse", "-q", "--verify", ref}); !tip) {
    if (tip.error().kind == GitError::Kind::NonZero) return commits;
    return std::unexpected(tracked_error_from(tip.error()));
  }
  const std::string count = "--max-count=" + std::to_string(max_count);
  auto listed = query_seed(*seed, {"log", "-z", count, kCommitFormat, ref, "--"});
  if (!listed) return std::unexpected(tracked_error_from(listed.error()));
  std::string_view rest = *listed;
  while (!rest.empty()) {
    if (auto commit = read_commit_entry(platform::take_line(rest, '\0'))) commits.push_back(*std::move(commit));
  }
  return commits;
}

}  // namespace qel
