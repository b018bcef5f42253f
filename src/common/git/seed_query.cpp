#include "common/git/seed_query.hpp"

#include "common/git/private_repo.hpp"
#include "common/platform/text.hpp"

namespace qel {

std::expected<std::string, GitError> query_seed(const std::filesystem::path& seed,
                                                std::initializer_list<std::string_view> args) {
  return run_private_git(platform::path_to_text(seed), args, std::nullopt, kSeedQueryLimit);
}

}  // namespace qel
