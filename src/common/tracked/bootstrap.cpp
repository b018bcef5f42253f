#include "qel/tracked.hpp"

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/git/identity.hpp"
#include "common/git/private_repo.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/file.hpp"
#include "common/platform/file_lock.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/git_failure.hpp"
#include "common/tracked/legacy.hpp"
#include "common/tracked/seed_commit.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kSeedLimit = 2000ms;

// One seeding command in the repository at `seed`; its failure ends the
// bootstrap.
std::expected<std::string, TrackedError> seed_step(const std::string& seed,
                                                   std::initializer_list<std::string_view> args,
                                                   std::optional<std::string_view> input = std::nullopt,
                                                   GitOptions options = {}) {
  auto output = run_private_git(seed, args, input, kSeedLimit, std::move(options));
  if (!output) return std::unexpected(tracked_error_from(output.error()));
  return *std::move(output);
}

// Creates the bare repository at `directory` (an existing empty directory)
// with its settings, its configuration readable by the owner only, and
// points main and HEAD at a commit of the empty tree. The empty tree's id
// comes from git, so the repository's hash function decides it.
std::expected<void, TrackedError> seed_repository(const std::filesystem::path& directory) {
  const std::string seed = platform::path_to_text(directory);
  // Without the user's init templates, which may hold hooks.
  if (auto made = seed_step(seed, {"-c", "init.templateDir=", "init", "--bare", "."}); !made) {
    return std::unexpected(made.error());
  }
  if (const std::error_code error = keep_config_private(directory)) {
    return std::unexpected(TrackedError::io_error(error));
  }
  const std::array<std::array<std::string_view, 2>, 3> settings{{
      {"gc.worktreePruneExpire", "never"},  // worktree records are ours to prune
      {"core.autocrlf", "false"},
      {"core.eol", "lf"},
  }};
  for (const auto& [key, value] : settings) {
    if (auto set = seed_step(seed, {"config", key, value}); !set) return std::unexpected(set.error());
  }
  // Written, not only hashed: git reads the empty tree without it, but a
  // repository whose seed commit names a tree it lacks fails `git fsck`.
  auto tree = seed_step(seed, {"hash-object", "-w", "-t", "tree", "--stdin"}, std::string_view());
  if (!tree) return std::unexpected(tree.error());
  const std::string date(kSeedCommitDate);
  auto commit =
      seed_step(seed, {"-c", kUserNameSetting, "-c", kUserEmailSetting, "commit-tree", *tree, "-m", kSeedCommitMessage},
                std::nullopt, GitOptions{.set_env = {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}}});
  if (!commit) return std::unexpected(commit.error());
  if (auto main = seed_step(seed, {"update-ref", "refs/heads/main", *commit}); !main) {
    return std::unexpected(main.error());
  }
  if (auto head = seed_step(seed, {"symbolic-ref", "HEAD", "refs/heads/main"}); !head) {
    return std::unexpected(head.error());
  }
  return {};
}

// Repositories under construction lie beside `seed` as "seed.<tag>.tmp",
// each beside the lock file "seed.<tag>.lock" that its builder holds from
// before the directory is made until it is renamed or removed. The system
// drops a lock when its holder ends, so a build whose lock is free was
// abandoned: that holds for a builder in another PID namespace too, and on
// another machine that shares the home, where its process id means nothing.
constexpr std::string_view kBuildPrefix = "seed.";
constexpr std::string_view kBuildSuffix = ".tmp";
constexpr std::string_view kLockSuffix = ".lock";

std::filesystem::path build_path(const std::filesystem::path& root, std::string_view name, std::string_view suffix) {
  return root / platform::path_from_text(std::string(name) + std::string(suffix));
}

// A build of the repository under way: its directory, and its builder's
// lock, given up (and its file removed) when the build ends.
class Build {
 public:
  Build(std::filesystem::path root, std::string name, platform::FileLock lock)
      : root_(std::move(root)), name_(std::move(name)), lock_(std::move(lock)) {}
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;
  ~Build() {
    // Removed while it is held (see FileLock), then released.
    std::error_code ignored;
    std::filesystem::remove(build_path(root_, name_, kLockSuffix), ignored);
  }
  [[nodiscard]] std::filesystem::path directory() const { return build_path(root_, name_, kBuildSuffix); }

 private:
  std::filesystem::path root_;
  std::string name_;
  platform::FileLock lock_;
};

// Starts a build under a name of its own: its lock first, then its
// directory, made afresh, so that no build ever goes through a link or
// into a directory someone placed at its name. A name that is taken is
// passed over for the next.
std::expected<std::unique_ptr<Build>, std::error_code> start_build(const std::filesystem::path& root) {
  constexpr int kAttempts = 100;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = std::string(kBuildPrefix) + platform::unique_tag();
    auto lock = platform::FileLock::acquire(build_path(root, name, kLockSuffix), std::chrono::milliseconds(0));
    if (!lock) {
      error = lock.error();
      continue;
    }
    auto build = std::make_unique<Build>(root, std::move(name), *std::move(lock));
    error = platform::create_new_directory(build->directory());
    if (!error) return build;
  }
  return std::unexpected(error);
}

// Removes the repositories under construction (and the lock files) whose
// builder has ended: a builder killed while it seeded leaves them behind.
void remove_abandoned_builds(const std::filesystem::path& root) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = platform::path_to_unicode(entry->path().filename());
    if (!name || !name->starts_with(kBuildPrefix)) continue;
    for (const std::string_view suffix : {kBuildSuffix, kLockSuffix}) {
      if (name->ends_with(suffix)) names.insert(name->substr(0, name->size() - suffix.size()));
    }
  }
  for (const std::string& name : names) {
    const std::filesystem::path lock_file = build_path(root, name, kLockSuffix);
    const auto lock = platform::FileLock::acquire(lock_file, std::chrono::milliseconds(0));
    if (!lock) continue;  // its builder is at work
    std::error_code ignored;
    std::filesystem::remove_all(build_path(root, name, kBuildSuffix), ignored);
    std::filesystem::remove(lock_file, ignored);  // while held (see FileLock)
  }
}

enum class Creation { Made, FoundMade };

// Creates the repository at `seed` whole or not at all: it is built and
// seeded under a name of its own beside `seed`, then renamed into place.
// A killed builder leaves no half-made `seed` behind, and of several
// processes building at once one wins the rename; the others take its
// repository, so every branch starts from the same seed commit.
std::expected<Creation, TrackedError> create_seed(const std::filesystem::path& seed) {
  const auto build = start_build(seed.parent_path());
  if (!build) return std::unexpected(TrackedError::io_error(build.error()));
  const std::filesystem::path directory = (*build)->directory();
  const auto discard_build = [&directory] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  };
  if (auto seeded = seed_repository(directory); !seeded) {
    discard_build();
    return std::unexpected(seeded.error());
  }
  // An empty `seed` directory (an older version made it before seeding) is
  // no repository: the rename may replace it. Anything else stays.
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(seed, error))) {
    std::filesystem::remove(seed, error);
  }
  std::filesystem::rename(directory, seed, error);
  if (!error) return Creation::Made;
  discard_build();
  if (platform::entry_exists(seed / "HEAD")) return Creation::FoundMade;
  return std::unexpected(TrackedError::io_error(error));
}

}  // namespace

std::expected<std::filesystem::path, TrackedError> bootstrap_tracked_repo() {
  std::filesystem::path seed = seed_path();
  remove_abandoned_builds(seed.parent_path());

  // A HEAD entry is the one sign of a bootstrapped repository: a repository
  // only ever appears at `seed` complete.
  if (!platform::entry_exists(seed / "HEAD")) {
    auto created = create_seed(seed);
    if (!created) return std::unexpected(created.error());
    if (*created == Creation::Made) {
      // First import of agents kept in the older flat layout.
      (void)migrate_legacy_layout(seed, /*orphan_recovery=*/false);
      return seed;
    }
  }
  // Housekeeping only: whatever happens to it, the repository is usable.
  // A repository an older version made may let others read its remote URL.
  (void)keep_config_private(seed);
  const std::filesystem::path root = seed.parent_path();
  prune_worktree_records(seed, {root, root / "agents", root / "projects"});
  // Pick up flat files an older copy of the tool wrote since.
  (void)migrate_legacy_layout(seed, /*orphan_recovery=*/true);
  return seed;
}

}  // namespace qel
