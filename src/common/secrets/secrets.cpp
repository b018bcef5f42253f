#include "qel/secrets.hpp"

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
// "://" and the '-' of a key's header. Every other byte is passed over.
consteval std::array<bool, 256> starting_bytes() {
  std::array<bool, 256> starts{};
  for (const TokenRule& rule : kTokenRules) starts[static_cast<unsigned char>(rule.prefix[0])] = true;
  for (const char c : {'s', 'S', ':', '-'}) starts[static_cast<unsigned char>(c)] = true;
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
  const auto skip = [&](std::string_view these) {
    while (i < text.size() && these.find(text[i]) != std::string_view::npos) ++i;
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

// The domains RFC 2606 keeps for documentation: no real service has them.
bool is_example_host(std::string_view host) noexcept {
  host = host.substr(0, host.find(':'));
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

// Whether the "://" at `at` begins a URL with a password: a scheme before
// it, then user:password@host with a password that is no placeholder, to a
// host that is not an example domain.
bool url_password_at(std::string_view text, std::size_t at) noexcept {
  std::size_t scheme = at;
  while (scheme > 0) {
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
  while (end < text.size() && !ends_authority(static_cast<unsigned char>(text[end]))) ++end;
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
  return !password.empty() && !is_placeholder_password(password) && !is_example_host(host);
}

// Collects findings in order, each with its line, counting line feeds only
// as far as the last finding.
class Findings {
 public:
  Findings(std::string_view text, std::string_view file) : text_(text), file_(file) {}

  void add(std::size_t at, SecretKind kind) {
    line_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted_ = at;
    const bool again = std::any_of(found_.rbegin(), found_.rend(), [&](const SecretFinding& earlier) {
      return earlier.line == line_ && earlier.kind == kind;
    });
    if (!again) found_.push_back({std::string(file_), line_, kind});
  }

  std::vector<SecretFinding> take() { return std::move(found_); }

 private:
  std::string_view text_;
  std::string_view file_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
  std::vector<SecretFinding> found_;
};

}  // namespace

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
  }
  return "secret";
}

std::vector<SecretFinding> find_secrets(std::string_view text, std::string_view file) {
  Findings findings(text, file);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!kStarts[c]) continue;
    const bool word_start = at == 0 || !is_alnum(static_cast<unsigned char>(text[at - 1]));
    if ((c == 's' || c == 'S') && aws_secret_at(text, at)) {
      findings.add(at, SecretKind::AwsSecretKey);
    } else if (c == ':' && text.compare(at, 3, "://") == 0) {
      if (url_password_at(text, at)) findings.add(at, SecretKind::UrlPassword);
    } else if (c == '-' && (at == 0 || text[at - 1] != '-')) {
      if (const auto key = private_key_at(text, at)) findings.add(at, *key);
    }
    if (!word_start) continue;
    const RuleRange range = kRuleRanges[c];
    for (std::size_t i = range.first; i < range.last; ++i) {
      const TokenRule& rule = kTokenRules[kRuleOrder[i]];
      // Every prefix is three bytes or more; the second byte rules most out.
      if (at + 1 >= text.size() || text[at + 1] != rule.prefix[1]) continue;
      if (const std::size_t end = token_end(text, at, rule)) {
        findings.add(at, rule.kind);
        at = end - 1;
        break;
      }
      // A longer prefix that matched with a body of the wrong shape must not
      // let a shorter one take its place ("sk-ant-..." is no older OpenAI key).
      if (text.compare(at, rule.prefix.size(), rule.prefix) == 0) break;
    }
  }
  return findings.take();
}

}  // namespace qel
