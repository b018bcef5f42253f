// The words of git, and of the hosting services behind a remote, by which
// the library decides what a failed run of git means. Each classifier reads
// one thing from git's standard error; all of git's wording the library
// depends on lives here, table-tested against git's real texts, so that a
// change of wording in a new git shows up in one place.
//
//   if (lacks_remote_branch(fetched.error())) return std::nullopt;  // a new agent
#pragma once

#include <optional>
#include <string_view>

#include "qel/git_error.hpp"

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
// "Timeout, server ... not responding" or "Connection timed out".
[[nodiscard]] bool says_stalled(std::string_view stderr_text) noexcept;
// Whether git gave up on the run: a line of its error text begins with
// "fatal: " (a remote it cannot reach or read, among others).
[[nodiscard]] bool says_fatal(std::string_view stderr_text) noexcept;
// Whether a push was refused because the remote's branch holds commits the
// pushed one lacks, so that bringing them in and pushing again can work:
// git did not have the remote's tip ("[rejected] ... (fetch first)"), or
// had it and found the pushed commit does not follow it ("[rejected] ...
// (non-fast-forward)"); the server found the branch moved while it updated
// it ("[remote rejected]", "cannot lock ref ...: is at <id> but expected
// <id>"), or another machine created the branch first ("[remote
// rejected]", "cannot lock ref ...: reference already exists").
[[nodiscard]] bool behind_remote(const GitError& error) noexcept;
// Whether a fetch of one branch failed because the remote has no such
// branch ("couldn't find remote ref").
[[nodiscard]] bool lacks_remote_branch(const GitError& error) noexcept;
// Whether `git worktree add -b` was refused because the worktree directory
// or the branch is there already ("already exists"; a branch checked out
// elsewhere, "already used by worktree" in newer gits), in any case of the
// ASCII letters. `stderr_text` must be valid UTF-8.
[[nodiscard]] bool says_already_there(std::string_view stderr_text);
// Whether git failed without a word on standard error: `git config --get`
// of a key that is not set, and `git commit` with nothing staged (whose
// explanation goes to standard output).
[[nodiscard]] bool failed_silently(const GitError& error) noexcept;

// The hosting services whose push protection refuses a push that carries a
// secret.
enum class PushProtection { GitHub, GitLabSecrets, GitLabRules, Azure };
// Which service's push protection, if any, refused the push that `stderr_text`
// reports: GitHub's rule violation "GH013" for secrets or its older
// "GH009: Secrets detected", GitLab's "PUSH BLOCKED: Secrets detected" or a
// push rule's "was prohibited by the pattern", Azure Repos' "VS403654".
[[nodiscard]] std::optional<PushProtection> push_protection_of(std::string_view stderr_text) noexcept;

}  // namespace qel
