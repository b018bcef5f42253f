#include "qel/secrets.hpp"

#include "common/secrets/scan_span.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qel {
namespace {

// The characters a token's body is made of.
enum class Body {
  Alnum,            // A-Z a-z 0-9
  AlnumUnderscore,  // and _
  Base64Url,        // and _ -
  DottedBase64Url,  // and _ - .
  UpperAlnum,       // A-Z 0-9
  Letters,          // A-Z a-z
  AlnumDash,        // A-Z a-z 0-9 -
  WebhookPath,      // A-Z a-z 0-9 _ /
  Base64,           // A-Z a-z 0-9 + / =
};

constexpr bool is_upper(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(unsigned char c) noexcept { return is_upper(c) || is_lower(c) || is_digit(c); }

constexpr bool in_body(Body body, unsigned char c) noexcept {
  switch (body) {
    case Body::Alnum: return is_alnum(c);
    case Body::AlnumUnderscore: return is_alnum(c) || c == '_';
    case Body::Base64Url: return is_alnum(c) || c == '_' || c == '-';
    case Body::DottedBase64Url: return is_alnum(c) || c == '_' || c == '-' || c == '.';
    case Body::UpperAlnum: return is_upper(c) || is_digit(c);
    case Body::Letters: return is_upper(c) || is_lower(c);
    case Body::AlnumDash: return is_alnum(c) || c == '-';
    case Body::WebhookPath: return is_alnum(c) || c == '_' || c == '/';
    case Body::Base64: return is_alnum(c) || c == '+' || c == '/' || c == '=';
  }
  return false;
}

// A token: a fixed prefix, then a body of `shortest` to `longest`
// characters of one class; `marker`, when given, stands in the body at
// `marker_at`.
struct TokenRule {
  std::string_view prefix;
  SecretKind kind;
  Body body;
  std::size_t shortest;
  std::size_t longest;
  std::string_view marker = {};
  std::size_t marker_at = 0;
};

// Longer prefixes before the shorter ones they begin with ("sk-ant-" before
// "sk-"): the first rule that matches decides.
constexpr std::array kTokenRules{
    TokenRule{"github_pat_", SecretKind::GitHubToken, Body::AlnumUnderscore, 70, 255},
    TokenRule{"ghp_", SecretKind::GitHubToken, Body::Alnum, 36, 251},
    TokenRule{"gho_", SecretKind::GitHubToken, Body::Alnum, 36, 251},
    TokenRule{"ghu_", SecretKind::GitHubToken, Body::Alnum, 36, 251},
    TokenRule{"ghs_", SecretKind::GitHubToken, Body::Alnum, 36, 251},
    TokenRule{"ghr_", SecretKind::GitHubToken, Body::Alnum, 36, 251},
    TokenRule{"glpat-", SecretKind::GitLabToken, Body::DottedBase64Url, 20, 255},
    TokenRule{"glptt-", SecretKind::GitLabToken, Body::DottedBase64Url, 20, 255},
    TokenRule{"gldt-", SecretKind::GitLabToken, Body::DottedBase64Url, 20, 255},
    TokenRule{"glrt-", SecretKind::GitLabToken, Body::DottedBase64Url, 20, 255},
    TokenRule{"gloas-", SecretKind::GitLabToken, Body::DottedBase64Url, 20, 255},
    TokenRule{"gsk_", SecretKind::GroqKey, Body::Alnum, 52, 52},
    TokenRule{"AKIA", SecretKind::AwsAccessKey, Body::UpperAlnum, 16, 16},
    TokenRule{"ASIA", SecretKind::AwsAccessKey, Body::UpperAlnum, 16, 16},
    TokenRule{"AIza", SecretKind::GoogleApiKey, Body::Base64Url, 35, 35},
    TokenRule{"xoxb-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xoxp-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xoxa-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xoxr-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xoxs-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xoxe-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xapp-", SecretKind::SlackToken, Body::AlnumDash, 20, 255},
    TokenRule{"xai-", SecretKind::XaiKey, Body::Alnum, 80, 80},
    TokenRule{"hooks.slack.com/services/", SecretKind::SlackWebhook, Body::WebhookPath, 20, 255},
    TokenRule{"hf_", SecretKind::HuggingFaceToken, Body::Letters, 34, 34},
    TokenRule{"sk_live_", SecretKind::StripeKey, Body::Alnum, 24, 255},
    TokenRule{"rk_live_", SecretKind::StripeKey, Body::Alnum, 24, 255},
    TokenRule{"sk-ant-", SecretKind::AnthropicKey, Body::Base64Url, 40, 255},
    TokenRule{"sk-proj-", SecretKind::OpenAiKey, Body::Base64Url, 40, 255},
    TokenRule{"sk-svcacct-", SecretKind::OpenAiKey, Body::Base64Url, 40, 255},
    TokenRule{"sk-admin-", SecretKind::OpenAiKey, Body::Base64Url, 40, 255},
    // The older OpenAI keys carry "OpenAI" in base64 amid their body.
    TokenRule{"sk-", SecretKind::OpenAiKey, Body::Alnum, 48, 48, "T3BlbkFJ", 20},
};

// A value of fewer different characters than this is a placeholder
// ("XXXXXXXX", "1111-..."): a random body of 16 characters or more has
// fewer only once in hundreds of millions.
constexpr std::size_t kFewestDistinct = 6;

std::size_t distinct_characters(std::string_view value) noexcept {
  std::array<bool, 256> seen{};
  std::size_t count = 0;
  for (const char c : value) {
    bool& was = seen[static_cast<unsigned char>(c)];
    if (!was) ++count;
    was = true;
  }
  return count;
}

constexpr unsigned char lower(unsigned char c) noexcept {
  return is_upper(c) ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `word` (lower case), in any case.
bool holds_word(std::string_view text, std::string_view word) noexcept {
  const auto found = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return lower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  return found != text.end();
}

bool equals_word(std::string_view text, std::string_view word) noexcept {
  return text.size() == word.size() && holds_word(text, word);
}

// Whether a value could be a real secret: not a published example (they
// spell EXAMPLE: AWS's documentation keys) and not a placeholder.
bool could_be_secret(std::string_view value) noexcept {
  return distinct_characters(value) >= kFewestDistinct && !holds_word(value, "example");
}

// Where the token of `rule` that starts at `at` ends (the index past its
// body), or 0 when none of that shape starts there.
std::size_t token_end(std::string_view text, std::size_t at, const TokenRule& rule) noexcept {
  if (text.compare(at, rule.prefix.size(), rule.prefix) != 0) return 0;
  const std::size_t start = at + rule.prefix.size();
  std::size_t end = start;
  while (end < text.size() && end - start <= rule.longest &&
         in_body(rule.body, static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  const std::size_t length = end - start;
  if (length < rule.shortest || length > rule.longest) return 0;
  // A token stands on its own: no letter or digit right after it.
  if (end < text.size() && is_alnum(static_cast<unsigned char>(text[end]))) return 0;
  const std::string_view body = text.substr(start, length);
  if (!rule.marker.empty() && body.compare(rule.marker_at, rule.marker.size(), rule.marker) != 0) return 0;
  return could_be_secret(body) ? end : 0;
}

// The rules whose prefix begins with each byte, as [first, last) into
// kTokenRules, whose rules are grouped by it here.
struct RuleRange {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
};

consteval std::array<std::size_t, kTokenRules.size()> rules_by_first_byte() {
  std::array<std::size_t, kTokenRules.size()> order{};
  const auto first_byte = [](std::size_t rule) { return static_cast<unsigned char>(kTokenRules[rule].prefix[0]); };
  // An insertion sort by first byte, stable, so that longer prefixes stay
  // before the shorter ones they begin with.
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t at = i;
    while (at > 0 && first_byte(order[at - 1]) > first_byte(i)) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
  }
  return order;
}
constexpr auto kRuleOrder = rules_by_first_byte();

consteval std::array<RuleRange, 256> rule_ranges() {
  std::array<RuleRange, 256> ranges{};
  for (std::size_t i = 0; i < kRuleOrder.size(); ++i) {
    RuleRange& range = ranges[static_cast<unsigned char>(kTokenRules[kRuleOrder[i]].prefix[0])];
    if (range.first == range.last) range.first = static_cast<std::uint8_t>(i);
    range.last = static_cast<std::uint8_t>(i + 1);
  }
  return ranges;
}
constexpr auto kRuleRanges = rule_ranges();

// The bytes at which something this scanner looks for can begin: the
// first bytes of the token prefixes, the s of the AWS labels, the ':' of
// "://", the '-' of a key's header, the L of a key's header in base64 and
// the P of a PuTTY key. Every other byte is passed over.
consteval std::array<bool, 256> starting_bytes() {
  std::array<bool, 256> starts{};
  for (const TokenRule& rule : kTokenRules) starts[static_cast<unsigned char>(rule.prefix[0])] = true;
  for (const char c : {'s', 'S', ':', '-', 'L', 'P'}) starts[static_cast<unsigned char>(c)] = true;
  return starts;
}
constexpr auto kStarts = starting_bytes();

constexpr std::string_view kKeyBegin = "-----BEGIN ";
constexpr std::string_view kKeyLabelEnd = "-----";
// How far after the header the key's body must have begun: past a PEM's
// own headers (Proc-Type, DEK-Info) and a blank line.
constexpr std::size_t kKeyBodyWindow = 512;
// A run of base64 at least this long is a key's body (PEM lines hold 64).
constexpr std::size_t kShortestKeyBody = 40;

// Whether a private key's body follows its header, which ends before
// `from`: a long run of base64 before the end line, also when the key sits
// in a JSON string with "\n" escapes (a service account's file).
bool key_body_follows(std::string_view text, std::size_t from) noexcept {
  std::string_view window = text.substr(from, kKeyBodyWindow);
  window = window.substr(0, window.find("-----END"));
  std::size_t run = 0;
  for (std::size_t i = 0; i <= window.size(); ++i) {
    if (i < window.size() && in_body(Body::Base64, static_cast<unsigned char>(window[i]))) {
      ++run;
      continue;
    }
    if (run >= kShortestKeyBody && could_be_secret(window.substr(i - run, run))) return true;
    run = 0;
  }
  return false;
}

// The kind of the private key whose header starts at `at`, when a body
// follows it.
std::optional<SecretKind> private_key_at(std::string_view text, std::size_t at) noexcept {
  if (text.compare(at, kKeyBegin.size(), kKeyBegin) != 0) return std::nullopt;
  const std::size_t label_start = at + kKeyBegin.size();
  std::size_t label_end = label_start;
  while (label_end < text.size() && label_end - label_start < 64 &&
         (is_upper(static_cast<unsigned char>(text[label_end])) ||
          is_digit(static_cast<unsigned char>(text[label_end])) || text[label_end] == ' ')) {
    ++label_end;
  }
  if (text.compare(label_end, kKeyLabelEnd.size(), kKeyLabelEnd) != 0) return std::nullopt;
  const std::string_view label = text.substr(label_start, label_end - label_start);
  if (!label.ends_with("PRIVATE KEY") && !label.ends_with("PRIVATE KEY BLOCK")) return std::nullopt;
  if (!key_body_follows(text, label_end + kKeyLabelEnd.size())) return std::nullopt;
  return label == "OPENSSH PRIVATE KEY" ? SecretKind::OpenSshPrivateKey : SecretKind::PrivateKey;
}

// The names under which an AWS secret access key is given, in lower case:
// aws_secret_access_key in credentials files and variables,
// SecretAccessKey in the JSON of AWS's tools.
constexpr std::array<std::string_view, 2> kAwsSecretLabels{"secret_access_key", "secretaccesskey"};
constexpr std::size_t kAwsSecretLength = 40;
constexpr std::size_t kMostSkipped = 16;

// Whether an AWS secret access key is given at `at`: one of the labels, an
// optional closing quote, '=' or ':' between blanks, an optional opening
// quote, then 40 characters of base64 standing on their own.
bool aws_secret_at(std::string_view text, std::size_t at) noexcept {
  // Most of the letters s of a text begin no label: two bytes tell.
  if (at + 2 >= text.size() || lower(static_cast<unsigned char>(text[at + 1])) != 'e' ||
      lower(static_cast<unsigned char>(text[at + 2])) != 'c') {
    return false;
  }
  const auto label = std::ranges::find_if(kAwsSecretLabels, [&](std::string_view name) {
    return at + name.size() <= text.size() && equals_word(text.substr(at, name.size()), name);
  });
  if (label == kAwsSecretLabels.end()) return false;
  std::size_t i = at + label->size();
  // Blanks and quotes are few around a label: a bound keeps the look ahead
  // within kScanReach.
  const auto skip = [&](std::string_view these) {
    const std::size_t most = i + kMostSkipped;
    while (i < text.size() && i < most && these.find(text[i]) != std::string_view::npos) ++i;
  };
  skip("\"'");
  skip(" \t");
  if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return false;
  ++i;
  skip(" \t");
  skip("\"'");
  const std::size_t start = i;
  while (i < text.size() && i - start <= kAwsSecretLength &&
         in_body(Body::Base64, static_cast<unsigned char>(text[i])) && text[i] != '=') {
    ++i;
  }
  if (i - start != kAwsSecretLength) return false;
  if (i < text.size() && in_body(Body::Base64, static_cast<unsigned char>(text[i]))) return false;
  return could_be_secret(text.substr(start, kAwsSecretLength));
}

// Passwords that documentation writes where the reader puts their own.
constexpr std::array<std::string_view, 10> kPlaceholderPasswords{"password", "passwd",   "pass",     "pwd",    "secret",
                                                                 "token",    "changeme", "redacted", "hidden", "xxx"};

bool is_placeholder_password(std::string_view password) noexcept {
  if (distinct_characters(password) < 2) return true;                                           // "***", "x"
  if (std::string_view("$%{<[").find(password.front()) != std::string_view::npos) return true;  // ${PASS}, <token>
  if (password.ends_with('}') || password.ends_with('>')) return true;
  if (holds_word(password, "example")) return true;
  return std::ranges::any_of(kPlaceholderPasswords, [&](std::string_view word) { return equals_word(password, word); });
}

// The host of a URL's host and port: "[::1]" of "[::1]:5432".
std::string_view host_without_port(std::string_view host) noexcept {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// Whether `host` is this machine: the password of a service there
// (postgres://postgres:postgres@localhost/app_test) is a local development
// set-up's, which reaches nothing outside it.
bool is_local_host(std::string_view host) noexcept {
  host = host_without_port(host);
  if (equals_word(host, "localhost") || equals_word(host, "[::1]")) return true;
  constexpr std::string_view kLocalSuffix = ".localhost";
  if (host.size() > kLocalSuffix.size() && equals_word(host.substr(host.size() - kLocalSuffix.size()), kLocalSuffix)) {
    return true;
  }
  // 127.0.0.0/8, in its dotted spelling.
  if (!host.starts_with("127.")) return false;
  return std::ranges::count(host, '.') == 3 &&
         std::ranges::all_of(host, [](char c) { return c == '.' || is_digit(static_cast<unsigned char>(c)); });
}

// The domains RFC 2606 keeps for documentation: no real service has them.
bool is_example_host(std::string_view host) noexcept {
  host = host_without_port(host);
  const auto ends_with_word = [&](std::string_view suffix) {
    return host.size() >= suffix.size() && equals_word(host.substr(host.size() - suffix.size()), suffix);
  };
  for (const std::string_view domain : {"example.com", "example.net", "example.org"}) {
    if (equals_word(host, domain) || ends_with_word("." + std::string(domain))) return true;
  }
  return ends_with_word(".example") || ends_with_word(".test") || ends_with_word(".invalid");
}

// Characters that end a URL's authority, or a URL in running text.
bool ends_authority(unsigned char c) noexcept {
  return c <= ' ' || c == 0x7F || std::string_view("/?#\"'<>`\\").find(static_cast<char>(c)) != std::string_view::npos;
}

// How much of a URL is looked at, around its "://": a scheme is a word; an
// authority longer than this is no address anybody types.
constexpr std::size_t kLongestScheme = 32;
constexpr std::size_t kLongestAuthority = 512;

// Whether the "://" at `at` begins a URL with a password: a scheme before
// it, then user:password@host with a password that is no placeholder, to a
// host that is not an example domain.
bool url_password_at(std::string_view text, std::size_t at) noexcept {
  std::size_t scheme = at;
  while (scheme > 0 && at - scheme < kLongestScheme) {
    const auto c = static_cast<unsigned char>(text[scheme - 1]);
    if (!is_alnum(c) && c != '+' && c != '.' && c != '-') break;
    --scheme;
  }
  while (scheme < at && !is_upper(static_cast<unsigned char>(text[scheme])) &&
         !is_lower(static_cast<unsigned char>(text[scheme]))) {
    ++scheme;
  }
  if (at - scheme < 2) return false;
  const std::size_t start = at + 3;
  std::size_t end = start;
  while (end < text.size() && end - start <= kLongestAuthority &&
         !ends_authority(static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  if (end - start > kLongestAuthority) return false;
  const std::string_view authority = text.substr(start, end - start);
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign == std::string_view::npos) return false;
  const std::string_view user_info = authority.substr(0, at_sign);
  const std::string_view host = authority.substr(at_sign + 1);
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos || host.empty()) return false;
  const auto first = static_cast<unsigned char>(host.front());
  if (!is_alnum(first) && first != '[') return false;
  const std::string_view password = user_info.substr(colon + 1);
  return !password.empty() && !is_placeholder_password(password) && !is_example_host(host) && !is_local_host(host);
}

// The token that starts at `at`, when one does: its kind and where it ends.
struct TokenAt {
  SecretKind kind;
  std::size_t end;
};

std::optional<TokenAt> token_at(std::string_view text, std::size_t at) noexcept {
  const RuleRange range = kRuleRanges[static_cast<unsigned char>(text[at])];
  for (std::size_t i = range.first; i < range.last; ++i) {
    const TokenRule& rule = kTokenRules[kRuleOrder[i]];
    // Every prefix is three bytes or more; the second byte rules most out.
    if (at + 1 >= text.size() || text[at + 1] != rule.prefix[1]) continue;
    if (const std::size_t end = token_end(text, at, rule)) return TokenAt{rule.kind, end};
    // A longer prefix that matched with a body of the wrong shape must not
    // let a shorter one take its place ("sk-ant-..." is no older OpenAI key).
    if (text.compare(at, rule.prefix.size(), rule.prefix) == 0) return std::nullopt;
  }
  return std::nullopt;
}

// How much percent-encoded text is decoded to look for a token in it: the
// longest token, every byte of it encoded, fits.
constexpr std::size_t kPercentWindow = 900;

int hex_value(unsigned char c) noexcept {
  if (is_digit(c)) return c - '0';
  const unsigned char low = lower(c);
  return low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
}

// The kind of a percent-encoded token at `at` ("ghp%5F..." in a query
// string or a form): one of its first bytes is a '%'.
std::optional<SecretKind> percent_encoded_token_at(std::string_view text, std::size_t at) {
  const std::string_view start = text.substr(at, 12);
  if (start.find('%') == std::string_view::npos) return std::nullopt;
  std::string decoded;
  const std::string_view window = text.substr(at, kPercentWindow);
  for (std::size_t i = 0; i < window.size(); ++i) {
    const auto c = static_cast<unsigned char>(window[i]);
    if (c == '%' && i + 2 < window.size()) {
      const int high = hex_value(static_cast<unsigned char>(window[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(window[i + 2]));
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += static_cast<char>(c);
  }
  // The text decoded further than a token reaches only when the window
  // was full: its last byte then stands for more text, never for an end.
  const bool whole = window.size() < kPercentWindow;
  if (const auto token = token_at(decoded, 0); token && (whole || token->end < decoded.size())) return token->kind;
  return std::nullopt;
}

// The base64 of "-----BEGIN ": a private key given in base64 as a whole
// (the "tls.key" of a Kubernetes Secret) begins with it.
constexpr std::string_view kBase64KeyBegin = "LS0tLS1CRUdJTi";
constexpr std::size_t kBase64KeyWindow = 800;

int base64_value(unsigned char c) noexcept {
  if (is_upper(c)) return c - 'A';
  if (is_lower(c)) return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The kind of the private key whose base64 starts at `at`; the base64 may
// be broken into lines.
std::optional<SecretKind> base64_private_key_at(std::string_view text, std::size_t at) {
  if (text.compare(at, kBase64KeyBegin.size(), kBase64KeyBegin) != 0) return std::nullopt;
  std::string decoded;
  unsigned bits = 0;
  int pending = 0;
  for (const char c : text.substr(at, kBase64KeyWindow)) {
    if (c == '\n' || c == '\r') continue;
    const int value = base64_value(static_cast<unsigned char>(c));
    if (value < 0) break;
    bits = (bits << 6U) | static_cast<unsigned>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      decoded += static_cast<char>((bits >> static_cast<unsigned>(pending)) & 0xFFU);
    }
  }
  return private_key_at(decoded, 0);
}

// A PuTTY private key file: its first line names the format, and its
// private part follows within a few hundred bytes (after the public one,
// which may be long: the check reaches as far as the scan's margin).
constexpr std::string_view kPuttyBegin = "PuTTY-User-Key-File-";
constexpr std::string_view kPuttyPrivate = "Private-Lines:";
constexpr std::size_t kPuttyWindow = 960;

bool putty_key_at(std::string_view text, std::size_t at) noexcept {
  if (text.compare(at, kPuttyBegin.size(), kPuttyBegin) != 0) return false;
  const std::size_t version = at + kPuttyBegin.size();
  if (version + 1 >= text.size() || !is_digit(static_cast<unsigned char>(text[version])) || text[version + 1] != ':') {
    return false;
  }
  return text.substr(at, kPuttyWindow).find(kPuttyPrivate) != std::string_view::npos;
}

bool is_base64_byte(unsigned char c) noexcept { return in_body(Body::Base64, c); }

}  // namespace

std::size_t scan_span(std::string_view text, std::size_t from, std::size_t to, std::vector<SecretAt>& found) {
  std::size_t at = from;
  for (; at < to; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!kStarts[c]) continue;
    const bool word_start = at == 0 || !is_alnum(static_cast<unsigned char>(text[at - 1]));
    if ((c == 's' || c == 'S') && aws_secret_at(text, at)) {
      found.push_back({at, SecretKind::AwsSecretKey});
    } else if (c == ':' && text.compare(at, 3, "://") == 0) {
      if (url_password_at(text, at)) found.push_back({at, SecretKind::UrlPassword});
    } else if (c == '-' && (at == 0 || text[at - 1] != '-')) {
      if (const auto key = private_key_at(text, at)) found.push_back({at, *key});
    } else if (c == 'L' && (at == 0 || !is_base64_byte(static_cast<unsigned char>(text[at - 1])))) {
      if (const auto key = base64_private_key_at(text, at)) found.push_back({at, *key});
    } else if (c == 'P' && word_start && putty_key_at(text, at)) {
      found.push_back({at, SecretKind::PuttyPrivateKey});
    }
    if (!word_start || kRuleRanges[c].first == kRuleRanges[c].last) continue;
    if (const auto token = token_at(text, at)) {
      found.push_back({at, token->kind});
      at = token->end - 1;
    } else if (const auto encoded = percent_encoded_token_at(text, at)) {
      found.push_back({at, *encoded});
    }
  }
  return at;
}

std::string_view to_string(SecretKind kind) noexcept {
  switch (kind) {
    case SecretKind::PrivateKey: return "private key";
    case SecretKind::OpenSshPrivateKey: return "OpenSSH private key";
    case SecretKind::GitHubToken: return "GitHub token";
    case SecretKind::GitLabToken: return "GitLab token";
    case SecretKind::AwsAccessKey: return "AWS access key";
    case SecretKind::AwsSecretKey: return "AWS secret access key";
    case SecretKind::GoogleApiKey: return "Google API key";
    case SecretKind::SlackToken: return "Slack token";
    case SecretKind::SlackWebhook: return "Slack webhook URL";
    case SecretKind::StripeKey: return "Stripe secret key";
    case SecretKind::OpenAiKey: return "OpenAI API key";
    case SecretKind::AnthropicKey: return "Anthropic API key";
    case SecretKind::HuggingFaceToken: return "Hugging Face token";
    case SecretKind::GroqKey: return "Groq API key";
    case SecretKind::XaiKey: return "xAI API key";
    case SecretKind::UrlPassword: return "password in a URL";
    case SecretKind::PuttyPrivateKey: return "PuTTY private key";
  }
  return "secret";
}

}  // namespace qel
