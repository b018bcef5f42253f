#include "common/tracked/seed_query.hpp"

#include "common/git/private_repo.hpp"
#include "common/owlery/layout.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"

namespace qel {

std::optional<std::filesystem::path> existing_seed() {
  std::filesystem::path seed = layout::seed();
  if (!entry_exists(seed / "HEAD")) return std::nullopt;
  return seed;
}

std::expected<std::string, GitError> query_seed(const std::filesystem::path& seed,
                                                std::initializer_list<std::string_view> args) {
  return run_private_git(platform::path_to_text(seed), args, std::nullopt, kSeedQueryLimit);
}

}  // namespace qel
