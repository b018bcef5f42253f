// The doctor's checks of the tracked repository and its worktrees.
#include "common/doctor/checks.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <ranges>

#include "common/doctor/fix_commands.hpp"
#include "common/git/identity.hpp"
#include "common/git/seed_query.hpp"
#include "common/git/worktree_files.hpp"
#include "common/home/existing_seed.hpp"
#include "common/home/layout.hpp"
#include "common/platform/text.hpp"
#include "common/sync/leftovers.hpp"
#include "common/sync/remote_url.hpp"
#include "common/sync/wire.hpp"
#include "common/tracked/checked_worktree.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/seed_commit.hpp"
#include "common/tracked/stale_lock.hpp"
#include "common/tracked/sync_stashes.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

namespace fs = std::filesystem;
using namespace doctor;

namespace {

constexpr std::string_view kNoRepository = "no tracked repository yet (the first worktree makes it)";

// The bare repository, or nothing when there is none yet; then the check's
// detail says so.
std::optional<fs::path> existing_repository(DoctorCheck& check) {
  auto seed = existing_seed();
  if (!seed) check.detail = kNoRepository;
  return seed;
}

// The seed commit, found as a root commit of any branch: made by the
// library with the seed's message. Nothing when no branch reaches it.
std::optional<std::string> find_seed_commit(const fs::path& seed) {
  auto roots = query_seed(seed, {"log", "--branches", "--max-parents=0", "--format=%H %an %s"});
  if (!roots) return std::nullopt;
  const std::string wanted = " " + std::string(kCommitUserName) + " " + std::string(kSeedCommitMessage);
  std::string_view rest = *roots;
  while (!rest.empty()) {
    const std::string_view line = platform::take_line(rest);
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space) == wanted) return std::string(line.substr(0, space));
  }
  return std::nullopt;
}

// How main comes back: at the seed commit, which the branches start from;
// without one, a new repository is made on the next use, and the old one
// kept aside.
std::string restore_main_fix(const fs::path& seed) {
  if (auto commit = find_seed_commit(seed)) return git_in(seed, "branch main " + shell_word(*commit));
  return move_aside_command(seed, ".broken");
}

// Calls `visit` with each worktree of each kind, and counts them.
std::size_t for_each_worktree(const std::function<void(TrackedKind, const std::string&, const fs::path&)>& visit) {
  std::size_t count = 0;
  for (const TrackedKind kind : {TrackedKind::Agent, TrackedKind::Project}) {
    for (const std::string& id : list_worktrees(kind)) {
      visit(kind, id, worktree_path(kind, id));
      ++count;
    }
  }
  return count;
}

// A worktree git keeps a record of whose directory is gone.
struct GoneWorktree {
  fs::path path;
  std::optional<std::string> branch;  // the branch it had checked out
};

// The worktrees `git worktree list --porcelain` marks "prunable": records of
// "worktree <path>", "branch refs/heads/<name>" and other lines, one record
// after another with an empty line between.
std::expected<std::vector<GoneWorktree>, GitError> gone_worktrees(const fs::path& seed) {
  auto listed = query_seed(seed, {"worktree", "list", "--porcelain"});
  if (!listed) return std::unexpected(listed.error());
  constexpr std::string_view kWorktree = "worktree ";
  constexpr std::string_view kBranch = "branch refs/heads/";
  std::vector<GoneWorktree> gone;
  GoneWorktree record;
  bool prunable = false;
  std::string_view rest = *listed;
  do {
    const std::string_view line = platform::take_line(rest);
    if (line.starts_with(kWorktree)) record.path = platform::path_from_text(line.substr(kWorktree.size()));
    if (line.starts_with(kBranch)) record.branch = std::string(line.substr(kBranch.size()));
    if (line == "prunable" || line.starts_with("prunable ")) prunable = true;
    if (line.empty() || rest.empty()) {
      if (prunable) gone.push_back(std::move(record));
      record = {};
      prunable = false;
    }
  } while (!rest.empty());
  return gone;
}

std::string worktree_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " worktree" : " worktrees");
}

}  // namespace

DoctorCheck check_seed() {
  DoctorCheck check{.name = std::string(kSeedCheck)};
  const auto existing = existing_repository(check);
  if (!existing) return check;
  const fs::path& seed = *existing;
  check.detail = platform::path_to_text(seed);
  auto head = query_seed(seed, {"symbolic-ref", "-q", "HEAD"});
  if (!head && head.error().kind != GitError::Kind::NonZero) {
    check.problems.push_back(git_run_problem(git_in(seed, "symbolic-ref HEAD"), head.error()));
    return check;
  }
  if (!head || *head != "refs/heads/main") {
    check.problems.push_back(
        {"HEAD of the tracked repository names " + (head ? *head : std::string("no branch")) + ", not refs/heads/main",
         git_in(seed, "symbolic-ref HEAD refs/heads/main")});
  }
  if (!query_seed(seed, {"rev-parse", "-q", "--verify", "refs/heads/main^{commit}"})) {
    check.problems.push_back(
        {"the tracked repository has no branch main, which new worktrees start from", restore_main_fix(seed)});
  }
  if (check.ok()) check.detail += ": HEAD names main";
  return check;
}

DoctorCheck check_index_locks() {
  DoctorCheck check{.name = std::string(kIndexLocksCheck)};
  // A worktree whose administrative directory or own directory is gone is
  // the worktrees check's finding; its lock does not matter until then.
  const fs::path seed = layout::seed();
  const std::size_t count = for_each_worktree([&](TrackedKind, const std::string&, const fs::path& worktree) {
    const auto linked = linked_worktree(worktree, seed);
    if (!linked) return;
    const fs::path lock = linked->admin / "index.lock";
    if (!stale_lock_size(lock)) return;
    check.problems.push_back({"stale index.lock (more than " + std::to_string(kStaleLockAge.count()) + " s old) at " +
                                  display_path(lock) + ": git refuses to work in that worktree",
                              remove_command(lock)});
  });
  check.detail = "no stale index.lock in " + worktree_count(count);
  return check;
}

DoctorCheck check_rebases() {
  DoctorCheck check{.name = std::string(kRebasesCheck)};
  const fs::path seed = layout::seed();
  const std::size_t count = for_each_worktree([&](TrackedKind, const std::string&, const fs::path& worktree) {
    const auto linked = linked_worktree(worktree, seed);
    if (!linked || !rebase_in_progress(*linked)) return;
    check.problems.push_back(
        {"a rebase is in progress in " + display_path(worktree) + ": the worktree is on no branch until it is aborted",
         git_in(worktree, "rebase --abort")});
  });
  check.detail = "no rebase in progress in " + worktree_count(count);
  return check;
}

DoctorCheck check_sync_stashes() {
  DoctorCheck check{.name = std::string(kStashesCheck), .detail = "no stash entry made by the sync"};
  const auto seed = existing_seed();
  if (!seed) return check;
  // One problem per branch; its entries popped oldest first, in the order
  // they were made, which also leaves the selectors of the others as they
  // are (popping an entry renumbers only the newer ones).
  std::map<std::string, std::vector<std::uint32_t>> by_branch;
  for (const SyncStash& stash : sync_stashes(*seed)) by_branch[stash.branch].push_back(stash.index);
  for (const auto& [branch, indexes] : by_branch) {
    const auto owner = owner_of_branch(branch);
    if (!owner) continue;
    const fs::path worktree = worktree_path(owner->kind, owner->id);
    std::string fix;
    for (const std::uint32_t index : std::views::reverse(indexes)) {
      if (!fix.empty()) fix += " && ";
      fix += git_in(worktree, "stash pop " + shell_word("stash@{" + std::to_string(index) + "}"));
    }
    check.problems.push_back({std::to_string(indexes.size()) + " stash " + (indexes.size() == 1 ? "entry" : "entries") +
                                  " of " + branch + " hold files an earlier sync took out of " + display_path(worktree),
                              fix});
  }
  return check;
}

DoctorCheck check_kept_beside() {
  DoctorCheck check{.name = std::string(kKeptBesideCheck)};
  const fs::path seed = layout::seed();
  const std::size_t count = for_each_worktree([&](TrackedKind, const std::string&, const fs::path& worktree) {
    const auto linked = linked_worktree(worktree, seed);
    if (!linked) return;
    for (const std::string& kept : sync::kept_beside(*linked)) {
      const fs::path file = worktree / platform::path_from_text(kept);
      check.problems.push_back({display_path(file) +
                                    " is an older version that an interrupted sync had set aside, kept beside the "
                                    "newer file written since: compare them, then remove it",
                                remove_command(file)});
    }
  });
  check.detail = "no older file kept beside a newer one in " + worktree_count(count);
  return check;
}

DoctorCheck check_origin() {
  DoctorCheck check{.name = std::string(kOriginCheck)};
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || !settings.remote_url) {
    check.detail = "sync is not enabled: origin is not used";
    return check;
  }
  // git reads a relative path from the directory it runs in: from each
  // worktree, where it names no repository. `qel sync enable` keeps a path
  // absolute; a host's save_sync_settings keeps what it is given.
  if (is_local_path(*settings.remote_url) && !platform::path_from_text(*settings.remote_url).is_absolute()) {
    check.detail = "the sync remote is a relative path";
    check.problems.push_back({"the sync remote " + shown_url(*settings.remote_url) +
                                  " is a relative path, which git reads from each worktree, where it names no "
                                  "repository: every sync fails",
                              "qel sync enable <the repository's absolute path>"});
    return check;
  }
  const auto seed = existing_repository(check);
  if (!seed) return check;
  const auto origin = origin_url(*seed);
  if (!origin) {
    check.problems.push_back(git_run_problem(git_in(*seed, "config --get remote.origin.url"), origin.error()));
  } else if (!*origin) {
    check.detail = "no origin yet: the next commit or sync adds it";
  } else if (**origin == *settings.remote_url) {
    check.detail = "origin is the sync remote " + shown_url(**origin);
  } else {
    check.detail = "origin is not the sync remote";
    check.problems.push_back({"origin of the tracked repository is " + shown_url(**origin) +
                                  ", not the sync remote the settings name (" + shown_url(*settings.remote_url) + ")",
                              "qel sync --now"});
  }
  return check;
}

DoctorCheck check_worktree_admin() {
  DoctorCheck check{.name = std::string(kWorktreesCheck)};
  const fs::path seed = layout::seed();
  const std::size_t count = for_each_worktree([&](TrackedKind kind, const std::string& id, const fs::path& worktree) {
    const auto linked = linked_worktree(worktree, seed);
    if (linked) return;
    // The files stay in the moved directory; the branch is checked out anew
    // once git has forgotten the old record, if it has one.
    const std::string aside = move_aside_command(worktree, ".orphaned") + " && ";
    const std::string add =
        git_in(seed, "worktree add " + shell_path(worktree) + " " + shell_word(branch_name(kind, id)));
    const WorktreeLinkError& error = linked.error();
    if (error.fault == WorktreeLinkError::Fault::AdminMissing) {
      check.problems.push_back({"the administrative directory of " + display_path(worktree) + " is missing (" +
                                    display_path(error.named) + "): git cannot work there",
                                aside + add});
      return;
    }
    check.problems.push_back({display_path(worktree) + " is not linked to the tracked repository (" +
                                  link_problem(error) + "): qel runs no git there",
                              aside + git_in(seed, "worktree prune") + " && " + add});
  });
  check.detail = "every administrative directory of " + worktree_count(count) + " is there";
  if (!existing_seed()) return check;
  auto gone = gone_worktrees(seed);
  if (!gone) {
    check.problems.push_back(git_run_problem(git_in(seed, "worktree list --porcelain"), gone.error()));
    return check;
  }
  for (const GoneWorktree& worktree : *gone) {
    // The branch keeps the commits; checked out again, the worktree is back.
    const std::string restore =
        worktree.branch
            ? " && " + git_in(seed, "worktree add " + shell_path(worktree.path) + " " + shell_word(*worktree.branch))
            : "";
    check.problems.push_back({"the worktree " + display_path(worktree.path) +
                                  " is gone (its directory was deleted); git still keeps its record",
                              git_in(seed, "worktree prune") + restore});
  }
  return check;
}

}  // namespace qel
