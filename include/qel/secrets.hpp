// Secrets in text: the credentials that can be told apart from everything
// else with high confidence, by their shape alone. An agent's files (its
// log, its notes) collect them sooner or later, and with sync on every
// payload commit goes to the remote; the payload commit and the doctor look
// for them here. A finding says where and what, never the secret itself.
//
//   for (const qel::SecretFinding& found : qel::find_secrets(text, "daemon.log")) {
//     warn(found.file + ":" + std::to_string(found.line) + ": " + std::string(qel::to_string(found.kind)));
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel/export.hpp"

namespace qel {

enum class SecretKind {
  PrivateKey,         // a PEM private key block: "-----BEGIN ... PRIVATE KEY-----" and its body
  OpenSshPrivateKey,  // "-----BEGIN OPENSSH PRIVATE KEY-----" and its body
  GitHubToken,        // ghp_, gho_, ghu_, ghs_, ghr_ and github_pat_ tokens
  GitLabToken,        // glpat-, gldt-, glrt-, glptt- and gloas- tokens
  AwsAccessKey,       // an access key id: AKIA or ASIA and 16 more
  AwsSecretKey,       // 40 characters given as a secret access key (aws_secret_access_key = ...)
  GoogleApiKey,       // AIza and 35 more
  SlackToken,         // xoxb-, xoxp-, xoxa-, xoxr-, xoxs-, xoxe- and xapp- tokens
  SlackWebhook,       // https://hooks.slack.com/services/...
  StripeKey,          // sk_live_ and rk_live_ keys (test-mode keys reach no money and are not counted)
  OpenAiKey,          // sk-proj-, sk-svcacct-, sk-admin- keys, and the older sk-...T3BlbkFJ... keys
  AnthropicKey,       // sk-ant- keys
  HuggingFaceToken,   // hf_ and 34 letters
  GroqKey,            // gsk_ and 52 more
  XaiKey,             // xai- and 80 more
  UrlPassword,        // a URL with a password in it: scheme://user:password@host
  PuttyPrivateKey,    // a PuTTY private key file ("PuTTY-User-Key-File-3: ..." with its private lines)
};

// What the kind is, in words for people: "GitHub token", "password in a URL".
[[nodiscard]] QEL_EXPORT std::string_view to_string(SecretKind kind) noexcept;

// Where a secret is: the file as the caller named it, the line (1 for the
// first; lines end at line feeds) and what kind it is. Never the secret.
struct SecretFinding {
  std::string file;
  std::size_t line = 0;
  SecretKind kind = SecretKind::PrivateKey;
  friend bool operator==(const SecretFinding&, const SecretFinding&) = default;
};

// The secrets in `text` (any bytes), each named with `file`, ordered by line;
// one finding per line and kind. What counts: the kinds above, each in its
// published shape and standing on its own (a token is not a piece of a
// longer word), also percent-encoded ("ghp%5F..."), a private key also as
// the base64 of its PEM text. A text in UTF-16 (little or big endian, told
// by its byte order mark or by the zero bytes of its first characters) is
// read as the text it spells. What does not count: published example
// values (any value that spells EXAMPLE, such as AWS's documentation keys),
// placeholders (a body of fewer than six different characters,
// "ghp_xxxx..."; a URL password such as "password", "${PASS}" or "<token>",
// or one whose host is an example domain of RFC 2606 or this machine:
// localhost, 127.0.0.1, [::1]), a key header without a key body, hashes
// and UUIDs (no kind has their shape). What the scan cannot see: the
// content of compressed files and encrypted archives. One pass over the
// text, a few milliseconds per MiB whatever its lines (see the README's
// Performance).
[[nodiscard]] QEL_EXPORT std::vector<SecretFinding> find_secrets(std::string_view text, std::string_view file = {});

}  // namespace qel
