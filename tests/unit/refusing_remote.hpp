// A stand-in for a hosting service whose push protection refuses secrets:
// a pre-receive hook in a bare repository that turns a push down in the
// service's own words when a commit it brings adds a line holding a marker
// to a file. The marker is no secret the library's scanner knows, so the
// library commits it: the remote's scanner is the one that finds it, as
// when a service knows a kind of secret the library does not.
#pragma once

#include <filesystem>
#include <string>

#include "support.hpp"

namespace qel::test {

// The marker the hook refuses; a test writes it into daemon.log.
inline constexpr std::string_view kRefusedMarker = "LEAKED-TO-THE-HOOK";

// The name GitHub gives the kind of secret in the hook's words.
inline constexpr std::string_view kRefusedKind = "GitHub Personal Access Token";

// Installs the hook in the bare repository `remote`. It answers as GitHub's
// push protection does (GH013), naming the oldest new commit that brings the
// marker and its file and line, and prints the marker itself on a line of
// its own as well, as a careless service might: the library must keep none
// of it but what the service named.
inline void refuse_pushes_with_marker(const std::filesystem::path& remote) {
  const std::string marker(kRefusedMarker);
  write_script(remote / "hooks" / "pre-receive",
               "while read old new ref; do\n"
               "  commit=$(git log --reverse --format=%H -S '" +
                   marker +
                   "' \"$new\" --not --all | head -n 1)\n"
                   "  [ -n \"$commit\" ] || continue\n"
                   "  file=$(git diff-tree --no-commit-id --name-only -r -S '" +
                   marker +
                   "' \"$commit\" | head -n 1)\n"
                   "  line=$(git show \"$commit:$file\" | grep -n '" +
                   marker +
                   "' | head -n 1 | cut -d: -f1)\n"
                   "  cat >&2 <<END\n"
                   "error: GH013: Repository rule violations found for $ref.\n"
                   "\n"
                   "- GITHUB PUSH PROTECTION\n"
                   "  \u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\n"
                   "    Resolve the following violations before pushing again\n"
                   "\n"
                   "    - Push cannot contain secrets\n"
                   "\n"
                   "     (?) Learn how to resolve a blocked push\n"
                   "     https://docs.github.com/code-security/secret-scanning/working-with-push-protection\n"
                   "\n"
                   "      \u2014\u2014 " +
                   std::string(kRefusedKind) +
                   " \u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\n"
                   "       locations:\n"
                   "         - commit: $commit\n"
                   "           path: $file:$line\n"
                   "       the secret: " +
                   marker +
                   "\n"
                   "\n"
                   "       (?) To push, remove secret from commit(s) or follow this URL to allow the secret.\n"
                   "       https://github.com/org/agents/security/secret-scanning/unblock-secret/2abcdef\n"
                   "END\n"
                   "  exit 1\n"
                   "done\n"
                   "exit 0\n");
}

}  // namespace qel::test
