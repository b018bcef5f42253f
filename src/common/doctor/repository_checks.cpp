// The doctor's checks of the tracked repository and its worktrees.
#include "qel/doctor.hpp"

#include <chrono>
#include <functional>

#include "common/doctor/fix_commands.hpp"
#include "common/git/identity.hpp"
#include "common/git/worktree_files.hpp"
#include "common/owlery/layout.hpp"
#include "common/platform/text.hpp"
#include "common/sync/post_commit.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/seed_commit.hpp"
#include "common/tracked/seed_query.hpp"
#include "common/tracked/stale_lock.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"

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
  if (auto commit = find_seed_commit(seed)) return git_in(seed, "branch main " + *commit);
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
  const auto seed = existing_repository(check);
  if (!seed) return check;
  // Every worktree's administrative directory, also of a worktree whose
  // directory is gone: git keeps them under the bare repository.
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator admin(*seed / "worktrees", error), end; !error && admin != end; admin.increment(error)) {
    ++count;
    const fs::path lock = admin->path() / "index.lock";
    if (!stale_lock_size(lock)) continue;
    check.problems.push_back({"stale index.lock (more than " + std::to_string(kStaleLockAge.count()) + " s old) at " +
                                  display_path(lock) + ": git refuses to work in that worktree",
                              remove_command(lock)});
  }
  check.detail = "no stale index.lock in " + worktree_count(count);
  return check;
}

DoctorCheck check_rebases() {
  DoctorCheck check{.name = std::string(kRebasesCheck)};
  const std::size_t count = for_each_worktree([&](TrackedKind, const std::string&, const fs::path& worktree) {
    if (!rebase_in_progress(worktree)) return;
    check.problems.push_back(
        {"a rebase is in progress in " + display_path(worktree) + ": the worktree is on no branch until it is aborted",
         git_in(worktree, "rebase --abort")});
  });
  check.detail = "no rebase in progress in " + worktree_count(count);
  return check;
}

DoctorCheck check_worktree_admin() {
  DoctorCheck check{.name = std::string(kWorktreesCheck)};
  const fs::path seed = layout::seed();
  const std::size_t count = for_each_worktree([&](TrackedKind kind, const std::string& id, const fs::path& worktree) {
    const std::vector<fs::path> admin = worktree_git_dirs(worktree);
    if (!admin.empty() && fs::is_directory(admin.front())) return;
    const std::string missing = admin.empty() ? std::string("its .git names none") : display_path(admin.front());
    // The files stay in the moved directory; the branch is checked out anew.
    check.problems.push_back({"the administrative directory of " + display_path(worktree) + " is missing (" + missing +
                                  "): git cannot work there",
                              move_aside_command(worktree, ".orphaned") + " && " +
                                  git_in(seed, "worktree add " + shell_path(worktree) + " " + branch_name(kind, id))});
  });
  check.detail = "every administrative directory of " + worktree_count(count) + " is there";
  return check;
}

}  // namespace qel
