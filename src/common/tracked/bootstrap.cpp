#include "qel/tracked.hpp"

#include <array>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/git/identity.hpp"
#include "common/git/private_repo.hpp"
#include "common/git/worktree_records.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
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
  if (!output) return std::unexpected(TrackedError::from(output.error()));
  return *std::move(output);
}

// Creates the bare repository at `seed` (an existing empty directory) with its settings, and points main
// and HEAD at a commit of the empty tree. The empty tree's id comes from git,
// so the repository's hash function decides it.
std::expected<void, TrackedError> seed_repository(const std::string& seed) {
  // Without the user's init templates, which may hold hooks.
  if (auto made = seed_step(seed, {"-c", "init.templateDir=", "init", "--bare", "."}); !made) {
    return std::unexpected(made.error());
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
  auto commit = seed_step(
      seed, {"-c", kUserNameSetting, "-c", kUserEmailSetting, "commit-tree", *tree, "-m", kSeedCommitMessage},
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

// Repositories under construction lie beside `seed` as "seed.<tag>.tmp".
constexpr std::string_view kBuildPrefix = "seed.";
constexpr std::string_view kBuildSuffix = ".tmp";

// Removes repositories under construction whose builder has ended: a
// process killed while it seeded leaves one behind.
void remove_abandoned_builds(const std::filesystem::path& root) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = platform::path_to_unicode(entry->path().filename());
    if (!name || !name->starts_with(kBuildPrefix) || !name->ends_with(kBuildSuffix)) continue;
    const std::string_view tag =
        std::string_view(*name).substr(kBuildPrefix.size(), name->size() - kBuildPrefix.size() - kBuildSuffix.size());
    const auto owner = platform::unique_tag_owner(tag);
    if (!owner || platform::process_running(*owner)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry->path(), ignored);
  }
}

enum class Creation { Made, FoundMade };

// Creates the repository at `seed` whole or not at all: it is built and
// seeded under a name of its own beside `seed`, then renamed into place.
// A killed builder leaves no half-made `seed` behind, and of several
// processes building at once one wins the rename; the others take its
// repository, so every branch starts from the same seed commit.
std::expected<Creation, TrackedError> create_seed(const std::filesystem::path& seed) {
  const std::filesystem::path root = seed.parent_path();
  const std::filesystem::path build =
      root / platform::path_from_text(std::string(kBuildPrefix) + platform::unique_tag() + std::string(kBuildSuffix));
  std::error_code error;
  std::filesystem::create_directories(build, error);
  if (error) return std::unexpected(TrackedError::io_error(error));
  const auto discard_build = [&build] {
    std::error_code ignored;
    std::filesystem::remove_all(build, ignored);
  };
  if (auto seeded = seed_repository(platform::path_to_text(build)); !seeded) {
    discard_build();
    return std::unexpected(seeded.error());
  }
  // An empty `seed` directory (an older version made it before seeding) is
  // no repository: the rename may replace it. Anything else stays.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(seed, error))) {
    std::filesystem::remove(seed, error);
  }
  std::filesystem::rename(build, seed, error);
  if (!error) return Creation::Made;
  discard_build();
  if (entry_exists(seed / "HEAD")) return Creation::FoundMade;
  return std::unexpected(TrackedError::io_error(error));
}

}  // namespace

std::expected<std::filesystem::path, TrackedError> bootstrap_tracked_repo() {
  const std::filesystem::path seed = seed_path();
  remove_abandoned_builds(seed.parent_path());

  // A HEAD entry is the one sign of a bootstrapped repository: a repository
  // only ever appears at `seed` complete.
  if (!entry_exists(seed / "HEAD")) {
    auto created = create_seed(seed);
    if (!created) return std::unexpected(created.error());
    if (*created == Creation::Made) {
      // First import of agents kept in the older flat layout.
      (void)migrate_legacy_layout(seed, /*orphan_recovery=*/false);
      return seed;
    }
  }
  // Housekeeping only: whatever happens to it, the repository is usable.
  const std::filesystem::path root = seed.parent_path();
  prune_worktree_records(seed, {root, root / "agents", root / "projects"});
  // Pick up flat files an older copy of the tool wrote since.
  (void)migrate_legacy_layout(seed, /*orphan_recovery=*/true);
  return seed;
}

}  // namespace qel
