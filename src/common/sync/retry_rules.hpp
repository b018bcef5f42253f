// When post-commit sync tries again: a remote that does not exist is not
// worth retrying, every other failure backs off for a growing delay. Pure
// functions of git's failures (read with git_words.hpp), numbers and the
// sync record, kept apart from the git runs that use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qel/git_error.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// Whether a failed push is no failure of the agent's own: git could not be
// started, the remote did not answer in time, does not exist, or could not
// be reached or read (git gave up: a "fatal: " line). A sync of any other
// agent would fail the same way now. A refused push (the branch moved, a
// hook of the remote declined it) is the agent's own.
[[nodiscard]] bool fails_every_agent(const GitError& error) noexcept;
// The back-off after the (n + 1)-th consecutive failure, in seconds.
[[nodiscard]] std::int64_t retry_delay(std::uint32_t n) noexcept;
// `now` (RFC 3339 text) plus `delay_seconds`, as a stamp; `now` unchanged
// when it cannot be read.
[[nodiscard]] std::string next_retry_after(std::string_view now, std::int64_t delay_seconds);

// Whether the back-off of `settings` holds at `now` (a stamp): it does
// until next_retry_after_ts, which stamps' fixed width lets compare as text.
[[nodiscard]] bool backing_off(const SyncSettings& settings, std::string_view now);

// Forgets past failures: consecutive_failures, the last failure and the
// next retry (recovered_aborts stays).
void clear_failures(SyncSettings& settings);

}  // namespace qel
