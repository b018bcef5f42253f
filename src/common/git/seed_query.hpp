// Reading the tracked repository's bare repository: git's answers from it
// under one short limit, as the library runs git in its own repositories.
//
//   if (const auto seed = qel::existing_seed()) auto head = qel::query_seed(*seed, {"symbolic-ref", "HEAD"});
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/git/runner.hpp"

namespace qel {

// Each query reads refs and a few objects; a generous bound still keeps a
// status or a check of many worktrees responsive when git hangs.
inline constexpr std::chrono::seconds kSeedQueryLimit{5};

// `git -C <seed> args...` as the library runs git in its own repositories,
// under kSeedQueryLimit.
[[nodiscard]] std::expected<std::string, GitError> query_seed(const std::filesystem::path& seed,
                                                              std::initializer_list<std::string_view> args);

}  // namespace qel
