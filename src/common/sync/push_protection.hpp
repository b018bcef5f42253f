// Pushes the remote refused because they hold a secret: told from the words
// of the hosting services' push protection, and kept in the sync record as
// a reason that names the service, the branch and where the secret is (as
// far as the service says), never the secret. A pure function of git's
// text, beside the other readers of git's words (retry_rules.hpp).
//
//   if (auto refusal = qel::refused_for_secret(error.stderr_text)) reason = qel::refusal_reason(*refusal);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/secret_guard.hpp"

namespace qel {

// The prefix of the stored reason of such a refusal.
inline constexpr std::string_view kPushProtectionReason = "push-protection: ";

// Whether git's error text of a failed push says the remote refused it for
// a secret, in the words of:
// - GitHub's push protection: "GH013: Repository rule violations found" with
//   "Push cannot contain secrets" (or the section "GITHUB PUSH PROTECTION"),
//   or the older "GH009: Secrets detected!"; each secret's name between
//   "——" lines, its "- commit: <id>" and "path: <file>:<line>";
// - GitLab's secret push protection: "PUSH BLOCKED: Secrets detected",
//   "found the following secrets in commit: <id>" and "-- <file>:<line>
//   <name>" per secret;
// - GitLab's push rules: "File name <file> was prohibited by the pattern"
//   (the rule against secret files, such as id_rsa, among them);
// - Azure Repos: "VS403654" (the push "contains one or more secrets").
// The refused branch comes from git's own line, " ! [remote rejected]
// <branch> -> <branch> (...)". Other refusals (a hook of the remote's own,
// GitHub's other repository rules) are none.
[[nodiscard]] std::optional<PushRefusal> refused_for_secret(std::string_view stderr_text);

// The reason stored as last_failure_reason: "push-protection: <service>
// refused <branch>", then one line per secret, "secret in commit <id>, line
// <n> (<name>): <file>", leaving out what is not known but the file.
// push_refusal (qel/secret_guard.hpp) reads it back.
[[nodiscard]] std::string refusal_reason(const PushRefusal& refusal);

}  // namespace qel
