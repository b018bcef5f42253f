// The reason a failed sync leaves in its record (last_failure_reason), and
// its plain words (describe_failure_reason, qel/sync.hpp, is defined in
// failure_reason.cpp). The reason's forms: "spawn-failed", "timeout",
// "remote-404", "nonzero: " with git's standard error, "io: " with the
// system's reason, and a push refused for a secret ("push-protection: ...",
// push_protection.hpp). Writing and reading them live together, so that
// one form cannot change without the other.
#pragma once

#include <string>
#include <string_view>

#include "qel/git_error.hpp"

namespace qel {

// The reason of a sync that stopped because the remote repository does not
// exist.
inline constexpr std::string_view kRemoteMissingReason = "remote-404";

// The reason stored for a counted failure of `error`. A push the remote
// refused for a secret is kept as what the service named, not as its whole
// text; a remote that stopped answering counts as "timeout"; git's standard
// error is kept whole up to 4 KiB, and beyond that its beginning and its end.
[[nodiscard]] std::string failure_reason(const GitError& error);

}  // namespace qel
