// The content of blobs of the tracked repository, many in one git run, for
// the sync's merges of a file's versions.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/git_error.hpp"

namespace qel::sync {

// The content of each blob of `ids` (full object names), in order, read
// with one `git cat-file --batch` in `dir` within `limit`. Errors: git's,
// and NonZero naming an object git does not have.
[[nodiscard]] std::expected<std::vector<std::string>, GitError> read_blobs(const std::filesystem::path& dir,
                                                                           const std::vector<std::string>& ids,
                                                                           std::chrono::nanoseconds limit);

}  // namespace qel::sync
