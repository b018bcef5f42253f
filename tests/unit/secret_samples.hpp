// Secrets and look-alikes for the tests, assembled at run time from parts:
// each prefix is split in two and each body drawn from a generator with a
// fixed seed, so no real-looking secret ever stands whole in the repository
// (a hosting service's push protection would refuse the project's own
// pushes) while every run sees the same texts.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qel/secrets.hpp"

namespace qel::test {

inline constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kDigits = "0123456789";

// `length` characters of `alphabet`, the same for the same `seed`.
inline std::string drawn(std::string_view alphabet, std::size_t length, unsigned seed) {
  std::minstd_rand random(seed);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
  return text;
}

inline std::string alnum(std::size_t length, unsigned seed) {
  return drawn(std::string(kUpper) + std::string(kLower) + std::string(kDigits), length, seed);
}
inline std::string base64(std::size_t length, unsigned seed) {
  return drawn(std::string(kUpper) + std::string(kLower) + std::string(kDigits) + "+/", length, seed);
}
inline std::string base64url(std::size_t length, unsigned seed) {
  return drawn(std::string(kUpper) + std::string(kLower) + std::string(kDigits) + "-_", length, seed);
}

// `prefix` followed by `rest`: a prefix is only ever written in two halves.
inline std::string joined(std::string_view first, std::string_view second, const std::string& rest) {
  return std::string(first) + std::string(second) + rest;
}

// A PEM block of `label` with a body of three lines of base64.
inline std::string pem_block(std::string_view label, unsigned seed, std::string_view line_break = "\n") {
  std::string block = joined("-----BEG", "IN ", std::string(label) + "-----");
  for (unsigned line = 0; line < 3; ++line) block += std::string(line_break) + base64(64, seed + line);
  return block + std::string(line_break) + "-----END " + std::string(label) + "-----";
}

// `bytes` in base64, as a Kubernetes Secret holds a key file.
inline std::string in_base64(std::string_view bytes) {
  constexpr std::string_view kDigitsOf64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  unsigned bits = 0;
  int pending = 0;
  for (const char c : bytes) {
    bits = (bits << 8U) | static_cast<unsigned char>(c);
    for (pending += 8; pending >= 6; pending -= 6)
      text += kDigitsOf64[(bits >> static_cast<unsigned>(pending - 6)) & 63U];
  }
  if (pending > 0) text += kDigitsOf64[(bits << static_cast<unsigned>(6 - pending)) & 63U];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

// A PuTTY private key file (format 3), its private part drawn with `seed`.
inline std::string putty_key(unsigned seed) {
  return joined("PuT", "TY-User-Key-File-3: ssh-ed25519\n",
                "Encryption: none\nComment: ed25519-key\nPublic-Lines: 2\n" + base64(64, seed) + "\n" +
                    base64(4, seed + 1) + "\nPrivate-Lines: 1\n" + base64(44, seed + 2) +
                    "\nPrivate-MAC: " + drawn("0123456789abcdef", 64, seed + 3));
}

struct SecretSample {
  const char* name;
  SecretKind kind;
  std::string text;  // the secret as a file holds it (a key block spans lines)
  std::string body;  // a piece of it that no message may repeat
};

// One or more of each kind of secret.
inline std::vector<SecretSample> secret_samples() {
  const std::string aws_key_id = joined("AK", "IA", drawn(std::string(kUpper) + std::string(kDigits), 16, 5));
  const std::string aws_secret = base64(40, 6);
  const std::string password = alnum(16, 17);
  std::vector<SecretSample> samples{
      {"RSA private key", SecretKind::PrivateKey, pem_block("RSA PRIVATE KEY", 1), base64(64, 1)},
      {"PKCS#8 key in a JSON string", SecretKind::PrivateKey,
       "\"private_key\": \"" + pem_block("PRIVATE KEY", 2, "\\n") + "\\n\",", base64(64, 2)},
      {"OpenSSH private key", SecretKind::OpenSshPrivateKey, pem_block("OPENSSH PRIVATE KEY", 3), base64(64, 3)},
      {"GitHub classic token", SecretKind::GitHubToken, joined("gh", "p_", alnum(36, 7)), alnum(36, 7)},
      {"GitHub fine-grained token", SecretKind::GitHubToken,
       joined("github", "_pat_", alnum(22, 8) + "_" + alnum(59, 9)), alnum(59, 9)},
      {"GitLab token", SecretKind::GitLabToken, joined("gl", "pat-", alnum(20, 10)), alnum(20, 10)},
      {"AWS access key id", SecretKind::AwsAccessKey, aws_key_id, aws_key_id.substr(4)},
      {"AWS secret access key", SecretKind::AwsSecretKey, "aws_secret_access_key = " + aws_secret, aws_secret},
      {"Google API key", SecretKind::GoogleApiKey, joined("AI", "za", base64url(35, 11)), base64url(35, 11)},
      {"Slack bot token", SecretKind::SlackToken,
       joined("xo", "xb-", drawn(kDigits, 12, 12) + "-" + drawn(kDigits, 13, 13) + "-" + alnum(24, 14)), alnum(24, 14)},
      {"Slack webhook", SecretKind::SlackWebhook,
       joined("https://hooks.sl", "ack.com/services/T", alnum(8, 15) + "/B" + alnum(10, 16) + "/" + alnum(24, 18)),
       alnum(24, 18)},
      {"Stripe live key", SecretKind::StripeKey, joined("sk", "_live_", alnum(24, 19)), alnum(24, 19)},
      {"OpenAI project key", SecretKind::OpenAiKey, joined("sk-", "proj-", base64url(100, 20)), base64url(100, 20)},
      {"OpenAI older key", SecretKind::OpenAiKey, joined("sk", "-", alnum(20, 21) + "T3Blbk" + "FJ" + alnum(20, 22)),
       alnum(20, 22)},
      {"Anthropic key", SecretKind::AnthropicKey, joined("sk-", "ant-api03-", base64url(93, 23) + "AA"),
       base64url(93, 23)},
      {"Hugging Face token", SecretKind::HuggingFaceToken,
       joined("hf", "_", drawn(std::string(kUpper) + std::string(kLower), 34, 24)),
       drawn(std::string(kUpper) + std::string(kLower), 34, 24)},
      {"Groq key", SecretKind::GroqKey, joined("gs", "k_", alnum(52, 25)), alnum(52, 25)},
      {"xAI key", SecretKind::XaiKey, joined("xa", "i-", alnum(80, 26)), alnum(80, 26)},
      {"password in a URL", SecretKind::UrlPassword, "postgres://app:" + password + "@db.internal.lan:5432/orders",
       password},
      {"private key in base64", SecretKind::PrivateKey, "tls.key: " + in_base64(pem_block("RSA PRIVATE KEY", 43)),
       in_base64(pem_block("RSA PRIVATE KEY", 43)).substr(40, 40)},
      {"PuTTY private key", SecretKind::PuttyPrivateKey, putty_key(44), base64(44, 46)},
      {"percent-encoded GitHub token", SecretKind::GitHubToken, "?access=" + joined("gh", "p%5F", alnum(36, 48)),
       alnum(36, 48)},
  };
  return samples;
}

// The first sample of `kind`.
inline SecretSample sample_of(SecretKind kind) {
  for (SecretSample& sample : secret_samples()) {
    if (sample.kind == kind) return sample;
  }
  return {};
}

struct LookAlike {
  const char* name;
  std::string text;
};

// Texts shaped like secrets that are none.
inline std::vector<LookAlike> look_alikes() {
  return {
      {"AWS's documentation key id", joined("AK", "IA", "IOSFODNN7" + std::string("EXAMPLE"))},
      {"AWS's documentation secret key",
       "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCY" + std::string("EXAMPLEKEY")},
      {"a placeholder token", joined("gh", "p_", std::string(36, 'x'))},
      {"a short token", joined("gh", "p_", "abc123")},
      {"a token inside a word", "x" + joined("gh", "p_", alnum(36, 30))},
      {"a token running on into letters", joined("AK", "IA", drawn(std::string(kUpper), 16, 31)) + "abc"},
      {"a Stripe test key", joined("sk", "_test_", alnum(24, 32))},
      {"a SHA-1 hash", drawn("0123456789abcdef", 40, 33)},
      {"a SHA-256 hash", drawn("0123456789abcdef", 64, 34)},
      {"a UUID", drawn("0123456789abcdef", 8, 35) + "-" + drawn("0123456789abcdef", 4, 36) + "-4" +
                     drawn("0123456789abcdef", 3, 37) + "-a" + drawn("0123456789abcdef", 3, 38) + "-" +
                     drawn("0123456789abcdef", 12, 39)},
      {"a long base64 line", base64(76, 40)},
      {"a URL without a password", "ssh://git@github.com:22/org/repo.git https://github.com/org/repo.git"},
      {"a URL with a placeholder password", "https://user:password@git.internal.lan/team/agents.git"},
      {"a URL with a variable for its password", "https://alice:${GIT_TOKEN}@git.internal.lan/x.git"},
      {"a URL with an elided password", "https://alice:***@git.internal.lan/x.git"},
      {"a URL to an example domain", "https://alice:" + alnum(16, 41) + "@git.example.com/x.git"},
      {"a key header without a body",
       joined("-----BEG", "IN ", "RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----")},
      {"a public key", joined("-----BEG", "IN ", "PUBLIC KEY-----\n" + base64(64, 42) + "\n-----END PUBLIC KEY-----")},
      {"a time and a port", "at 12:30:45 on localhost:8080"},
      {"a database on this machine", "postgres://postgres:postgres@localhost:5432/app_test"},
      {"a queue on this machine", "amqp://guest:guest@localhost:5672/"},
      {"a loopback address", "mysql://root:" + alnum(16, 49) + "@127.0.0.1:3306/shop"},
      {"the IPv6 loopback", "redis://default:" + alnum(16, 50) + "@[::1]:6379/0"},
  };
}

}  // namespace qel::test
