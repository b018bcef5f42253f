// When post-commit sync tries again: a remote that does not exist is not
// worth retrying, every other failure backs off for a growing delay. Pure
// functions of text, numbers and the sync record, kept apart from the git
// runs that use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qel/git_error.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// Whether git's error text says the remote repository does not exist: it
// holds "Repository not found" or "remote: Repository" (the hosting
// services' words), git's own words for a repository a smart HTTP server
// does not have ("repository '<url>' not found"), or states the HTTP status
// 404 the way git and curl word it ("The requested URL returned error:
// 404", "HTTP 404"), outside the URLs and paths git quotes.
[[nodiscard]] bool is_remote_missing(std::string_view stderr_text) noexcept;
// Whether git's error text says the remote stopped answering and the
// transfer was given up for it (see prepare_remote_run): curl's "Operation
// too slow", or ssh's "Connection timed out during banner exchange",
// "Timeout, server ... not responding" or "Connection timed out". Such a
// failure is a time-out like the end of a run's limit.
[[nodiscard]] bool says_stalled(std::string_view stderr_text) noexcept;
// Whether a push was refused only because another machine pushed to the
// branch since this one looked at the remote, which says nothing about the
// remote: git did not know the remote's new tip ("[rejected] ... (fetch
// first)"), the server found the branch moved while it updated it ("[remote
// rejected]", "cannot lock ref ...: is at <id> but expected <id>"), or
// another machine created the branch first ("[remote rejected]", "cannot
// lock ref ...: reference already exists"). A push refused as
// "non-fast-forward" is not: the run had the remote's tip, so trying again
// changes nothing.
[[nodiscard]] bool lost_race(const GitError& error) noexcept;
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
