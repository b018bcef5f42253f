#include "qel/tracked.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/git/identity.hpp"
#include "common/git/runner.hpp"
#include "qel/home.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/legacy.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPruneLimit = 500ms;
constexpr auto kSeedLimit = 2000ms;

// One seeding command; its failure ends the bootstrap.
std::expected<std::string, TrackedError> seed_step(const std::vector<std::string>& args,
                                                   std::optional<std::string_view> input = std::nullopt) {
  auto output = run_git(args, input, kSeedLimit);
  if (!output) return std::unexpected(TrackedError::from(output.error()));
  return *std::move(output);
}

// Creates the bare repository at `seed` with its settings, and points main
// and HEAD at a commit of the empty tree. The empty tree's id comes from git,
// so the repository's hash function decides it.
std::expected<void, TrackedError> seed_repository(const std::string& seed) {
  if (auto made = seed_step({"init", "--bare", seed}); !made) return std::unexpected(made.error());
  const std::array<std::array<std::string, 2>, 3> settings{{
      {"gc.worktreePruneExpire", "never"},  // worktree records are ours to prune
      {"core.autocrlf", "false"},
      {"core.eol", "lf"},
  }};
  for (const auto& [key, value] : settings) {
    if (auto set = seed_step({"-C", seed, "config", key, value}); !set) return std::unexpected(set.error());
  }
  auto tree = seed_step({"-C", seed, "hash-object", "-t", "tree", "--stdin"}, std::string_view());
  if (!tree) return std::unexpected(tree.error());
  auto commit = seed_step({"-C", seed, "-c", std::string(kUserNameSetting), "-c", std::string(kUserEmailSetting),
                           "commit-tree", *tree, "-m", "init: tracked seed"});
  if (!commit) return std::unexpected(commit.error());
  if (auto main = seed_step({"-C", seed, "update-ref", "refs/heads/main", *commit}); !main) {
    return std::unexpected(main.error());
  }
  if (auto head = seed_step({"-C", seed, "symbolic-ref", "HEAD", "refs/heads/main"}); !head) {
    return std::unexpected(head.error());
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, TrackedError> bootstrap_tracked_repo() {
  const std::filesystem::path seed = seed_path();
  const std::string seed_text = platform::path_to_text(seed);

  // A HEAD entry is the one sign of a bootstrapped repository; a seeding
  // that stopped half-way is not repaired.
  if (entry_exists(seed / "HEAD")) {
    // Housekeeping only: whatever happens to it, the repository is usable.
    (void)run_git({"-C", seed_text, "worktree", "prune"}, std::nullopt, kPruneLimit);
    // Pick up flat files an older copy of the tool wrote since.
    (void)migrate_legacy_layout(/*orphan_recovery=*/true);
    return seed;
  }

  std::error_code error;
  std::filesystem::create_directories(seed, error);
  if (error) return std::unexpected(TrackedError::io_error(error));
  if (auto seeded = seed_repository(seed_text); !seeded) return std::unexpected(seeded.error());
  // First import of agents kept in the older flat layout.
  (void)migrate_legacy_layout(/*orphan_recovery=*/false);
  return seed;
}

}  // namespace qel
