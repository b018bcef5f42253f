#include "common/sync/push_protection.hpp"

#include <algorithm>
#include <charconv>

#include "common/git/git_words.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

constexpr std::string_view kGitHub = "GitHub push protection";
constexpr std::string_view kGitLabSecrets = "GitLab secret push protection";
constexpr std::string_view kGitLabRules = "GitLab push rules";
constexpr std::string_view kAzure = "Azure Repos secret protection";

// As many secrets as GitHub shows at a time; a remote that names more is
// summed up by the first ones.
constexpr std::size_t kMostLocations = 5;
// The longest file name or secret name kept: a remote's text can be of any
// length, and the record must stay small.
constexpr std::size_t kLongestField = 256;

// How much of a commit id the words show, as git's short ids do.
constexpr std::size_t kShortCommit = 10;

// A secret's line in the stored reason: "secret", then what is known of
// " in commit <id>", ", line <n>" and " (<name>)", in that order, then ": "
// and the file. Each part before the file has its own characters (no
// brackets in a name), so the file, last, may hold any.
constexpr std::string_view kSecretWord = "secret";
constexpr std::string_view kInCommit = " in commit ";
constexpr std::string_view kOnLine = ", line ";
constexpr std::string_view kRefused = " refused ";

// `text` cut to kLongestField bytes at a character boundary.
std::string clipped(std::string_view text) {
  if (text.size() <= kLongestField) return std::string(text);
  std::size_t end = kLongestField;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool is_commit_id(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t number(std::string_view digits) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// A line of the remote's text (valid UTF-8) without "remote:" and the
// blanks around it.
std::string_view remote_words(std::string_view line) {
  line = platform::trim(line);
  if (line.starts_with("remote:")) line = platform::trim(line.substr(7));
  return line;
}

// "<file>:<line>" split, when it ends in a colon and digits.
void set_file(RefusedSecret& secret, std::string_view file_and_line) {
  const std::size_t colon = file_and_line.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < file_and_line.size()) {
    const std::string_view digits = file_and_line.substr(colon + 1);
    if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) && number(digits) > 0) {
      secret.file = clipped(file_and_line.substr(0, colon));
      secret.line = number(digits);
      return;
    }
  }
  secret.file = clipped(file_and_line);
}

// A secret's name without the brackets the stored reason puts around it.
std::string kind_text(std::string_view name) {
  std::string kind = clipped(platform::trim(name));
  std::erase_if(kind, [](char c) { return c == '(' || c == ')'; });
  return kind;
}

// GitHub names each kind of secret between lines of em dashes
// ("—— GitHub Personal Access Token ———"), then its locations: "- commit:
// <id>" and "path: <file>:<line>" each.
void read_github(std::string_view line, std::string& kind, std::vector<RefusedSecret>& found) {
  constexpr std::string_view kDashes = "\u2014\u2014";
  if (line.starts_with(kDashes)) {
    std::string_view name = line.substr(kDashes.size());
    name = name.substr(0, name.find("\u2014"));
    kind = kind_text(name);
  } else if (line.starts_with("- commit:")) {
    const std::string_view commit = platform::trim(line.substr(9));
    found.push_back({.commit = is_commit_id(commit) ? std::string(commit) : "", .kind = kind});
  } else if (line.starts_with("path:")) {
    if (found.empty()) found.push_back({.kind = kind});
    set_file(found.back(), platform::trim(line.substr(5)));
  }
}

// GitLab names the commit once ("... found the following secrets in
// commit: <id>"), then each secret as "-- <file>:<line> <name>" (or with
// " | " before the name).
void read_gitlab(std::string_view line, std::string& commit, std::vector<RefusedSecret>& found) {
  constexpr std::string_view kInCommitLine = "secrets in commit:";
  if (const std::size_t at = line.find(kInCommitLine); at != std::string_view::npos) {
    const std::string_view id = platform::trim(line.substr(at + kInCommitLine.size()));
    commit = is_commit_id(id) ? std::string(id) : "";
  } else if (line.starts_with("-- ")) {
    const std::string_view rest = line.substr(3);
    RefusedSecret secret{.commit = commit};
    // The file ends where ":<line>" is followed by a blank.
    std::size_t end = rest.size();
    for (std::size_t colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':', colon + 1)) {
      const std::size_t blank = rest.find(' ', colon);
      const std::string_view digits =
          rest.substr(colon + 1, blank == std::string_view::npos ? blank : blank - colon - 1);
      if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        end = blank == std::string_view::npos ? rest.size() : blank;
        break;
      }
    }
    set_file(secret, rest.substr(0, end));
    std::string_view name = platform::trim(rest.substr(end));
    if (name.starts_with('|')) name = name.substr(1);
    secret.kind = kind_text(name);
    found.push_back(std::move(secret));
  }
}

// GitLab's push rules name a forbidden file: "File name <file> was
// prohibited by the pattern ...".
void read_gitlab_rule(std::string_view line, std::vector<RefusedSecret>& found) {
  constexpr std::string_view kFileName = "File name ";
  constexpr std::string_view kProhibited = " was prohibited by the pattern";
  const std::size_t start = line.find(kFileName);
  const std::size_t end = line.find(kProhibited);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + kFileName.size()) return;
  RefusedSecret secret;
  secret.file = clipped(line.substr(start + kFileName.size(), end - start - kFileName.size()));
  found.push_back(std::move(secret));
}

// A branch name holds no blank and no control character (git's rules for
// ref names), and at least one character.
bool could_be_branch(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7F; });
}

// The branch of git's line " ! [remote rejected] <branch> -> <branch>
// (<why>)": the remote's name for it.
std::string rejected_branch(std::string_view line) {
  constexpr std::string_view kRejected = "[remote rejected] ";
  const std::size_t at = line.find(kRejected);
  if (at == std::string_view::npos) return {};
  std::string_view refs = line.substr(at + kRejected.size());
  refs = refs.substr(0, refs.find(" ("));
  if (const std::size_t arrow = refs.find(" -> "); arrow != std::string_view::npos) refs = refs.substr(arrow + 4);
  // A line that says otherwise names none.
  const std::string_view branch = platform::trim(refs);
  return could_be_branch(branch) ? clipped(branch) : std::string();
}

// A secret's line of a stored reason, read back.
std::optional<RefusedSecret> secret_from_line(std::string_view line) {
  if (!line.starts_with(kSecretWord)) return std::nullopt;
  line.remove_prefix(kSecretWord.size());
  // Takes `prefix` and the characters after it up to the first of `stops`.
  const auto part = [&line](std::string_view prefix, std::string_view stops) -> std::optional<std::string_view> {
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    const std::string_view taken = line.substr(0, std::min(line.find_first_of(stops), line.size()));
    line.remove_prefix(taken.size());
    return taken;
  };
  RefusedSecret secret;
  if (const auto commit = part(kInCommit, ", (:")) secret.commit = std::string(*commit);
  if (const auto number_text = part(kOnLine, " (:")) secret.line = number(*number_text);
  if (const auto kind = part(" (", ")")) {
    secret.kind = std::string(*kind);
    if (!line.starts_with(')')) return std::nullopt;
    line.remove_prefix(1);
  }
  if (!line.starts_with(": ")) return std::nullopt;
  secret.file = std::string(line.substr(2));
  return secret;
}

// The name a stored reason gives the service whose push protection refused.
std::string_view service_name(PushProtection service) {
  switch (service) {
    case PushProtection::GitHub: return kGitHub;
    case PushProtection::GitLabSecrets: return kGitLabSecrets;
    case PushProtection::GitLabRules: return kGitLabRules;
    case PushProtection::Azure: return kAzure;
  }
  return kGitHub;
}

}  // namespace

std::optional<PushRefusal> refused_for_secret(std::string_view stderr_text) {
  const auto service = push_protection_of(stderr_text);
  if (!service) return std::nullopt;
  PushRefusal refusal{.service = std::string(service_name(*service))};
  std::string context;  // GitHub: the secret's name; GitLab: the commit
  const std::string text = platform::decode_lossy(stderr_text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = remote_words(platform::take_line(rest));
    if (refusal.branch.empty()) refusal.branch = rejected_branch(line);
    if (*service == PushProtection::GitHub) read_github(line, context, refusal.locations);
    if (*service == PushProtection::GitLabSecrets) read_gitlab(line, context, refusal.locations);
    if (*service == PushProtection::GitLabRules) read_gitlab_rule(line, refusal.locations);
  }
  if (refusal.locations.size() > kMostLocations) refusal.locations.resize(kMostLocations);
  return refusal;
}

std::string refusal_reason(const PushRefusal& refusal) {
  std::string reason = std::string(kPushProtectionReason) + refusal.service;
  if (!refusal.branch.empty()) reason += std::string(kRefused) + refusal.branch;
  for (const RefusedSecret& secret : refusal.locations) {
    reason += "\n" + std::string(kSecretWord);
    if (!secret.commit.empty()) reason += std::string(kInCommit) + secret.commit;
    if (secret.line > 0) reason += std::string(kOnLine) + std::to_string(secret.line);
    if (!secret.kind.empty()) reason += " (" + secret.kind + ")";
    reason += ": " + secret.file;
  }
  return reason;
}

std::string to_string(const PushRefusal& refusal) {
  std::string text = "the remote refused the push" + (refusal.branch.empty() ? "" : " of " + refusal.branch) +
                     " for a secret (" + refusal.service + ")";
  for (std::size_t i = 0; i < refusal.locations.size(); ++i) {
    const RefusedSecret& secret = refusal.locations[i];
    text += i == 0 ? ": " : "; ";
    text += secret.kind.empty() ? "a secret" : secret.kind;
    if (!secret.file.empty()) text += " in " + secret.file;
    if (secret.line > 0) text += ", line " + std::to_string(secret.line);
    if (!secret.commit.empty()) text += " (commit " + secret.commit.substr(0, kShortCommit) + ")";
  }
  return text;
}

std::optional<PushRefusal> push_refusal(std::string_view reason) {
  if (!reason.starts_with(kPushProtectionReason)) return std::nullopt;
  std::string_view rest = reason.substr(kPushProtectionReason.size());
  std::string_view first = platform::take_line(rest);
  PushRefusal refusal;
  // The branch follows the last " refused ", when what follows can be one:
  // a reason kept without a branch is read back whole as the service.
  if (const std::size_t at = first.rfind(kRefused);
      at != std::string_view::npos && could_be_branch(first.substr(at + kRefused.size()))) {
    refusal.branch = std::string(first.substr(at + kRefused.size()));
    first = first.substr(0, at);
  }
  refusal.service = std::string(first);
  while (!rest.empty()) {
    if (auto secret = secret_from_line(platform::take_line(rest))) refusal.locations.push_back(*std::move(secret));
  }
  return refusal;
}

}  // namespace qel
