// A failed git run as the failure of the tracked-repository operation that
// ran it.
#pragma once

#include "qel/git_error.hpp"
#include "qel/tracked_error.hpp"

namespace qel {

// SpawnFailed -> GitUnavailable (and, the first time in the process, the
// warning that git is unavailable), Timeout -> GitFailed("git timed out"),
// NonZero -> GitFailed with git's text, Io -> Io.
[[nodiscard]] TrackedError tracked_error_from(const GitError& error);

}  // namespace qel
