#include "qel/credentials.hpp"

#include <algorithm>
#include <array>

namespace qel {
namespace {

// Characters that end a URL in running text (git quotes URLs with '), and
// with them those that end the authority part of one.
constexpr std::string_view kUrlEnd = " \t\r\n'\"`<>";
constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n'\"`<>";

// What a credential in a URL's query is shown as. It holds no character
// that ends a URL or a parameter, so a text shown once is shown the same
// again.
constexpr std::string_view kHidden = "***";

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The schemes whose user name is an ssh login: kept, as it is no secret.
bool is_ssh_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 3> kSsh{"ssh", "git+ssh", "ssh+git"};
  for (const std::string_view ssh : kSsh) {
    if (scheme.size() == ssh.size() && std::equal(scheme.begin(), scheme.end(), ssh.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

// The part of `userinfo` ("user:password", "token") that may be shown: the
// user name of an ssh login, nothing otherwise.
std::string_view shown_userinfo(std::string_view scheme, std::string_view userinfo) {
  if (!is_ssh_scheme(scheme)) return {};
  return userinfo.substr(0, userinfo.find(':'));
}

// A text that is one scp-like ssh location, "user:password@host:path",
// with the password left out. Paths (a slash or backslash before the '@')
// and other text come back unchanged.
std::string scp_location_shown(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || text.find_first_of(" \t\r\n") != std::string_view::npos) {
    return std::string(text);
  }
  const std::string_view userinfo = text.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || userinfo.find_first_of("/\\") != std::string_view::npos ||
      text.find(':', at) == std::string_view::npos) {
    return std::string(text);
  }
  return std::string(userinfo.substr(0, colon)) + std::string(text.substr(at));
}

// Whether a query parameter named `name` carries a credential: a token,
// key, secret, password or signature, as hosting services and object
// stores name them (access_token, private_token, token, api_key, pat,
// X-Amz-Signature, sig, ...).
bool is_credential_name(std::string_view name) {
  std::string lower;
  for (const char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  constexpr std::array<std::string_view, 7> kWithin{"token",     "secret",     "passw",  "auth",
                                                    "signature", "credential", "session"};
  if (std::ranges::any_of(kWithin, [&](std::string_view word) { return lower.find(word) != std::string::npos; })) {
    return true;
  }
  return lower.ends_with("key") || lower == "sig" || lower == "pwd" || lower == "pat" || lower.ends_with("_pat");
}

// The query and fragment `parameters` (after the "?" or "#", up to the
// URL's end) with the value of each credential parameter replaced by
// kHidden, and a URL in another parameter's value (a redirect) shown as
// hide_credentials shows it. Parameters end at '&', at ';' (the older
// separator servers still read) and at '#': a fragment carries them too
// (an OAuth implicit grant's "#access_token=").
std::string hidden_in_parameters(std::string_view parameters) {
  std::string shown;
  while (true) {
    const std::size_t end = std::min(parameters.find_first_of("&;#"), parameters.size());
    const std::string_view parameter = parameters.substr(0, end);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && is_credential_name(parameter.substr(0, equals))) {
      shown.append(parameter.substr(0, equals + 1)).append(kHidden);
    } else {
      shown.append(hide_credentials(parameter));
    }
    if (end == parameters.size()) return shown;
    shown += parameters[end];
    parameters.remove_prefix(end + 1);
  }
}

}  // namespace

std::string hide_credentials(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return scp_location_shown(text);
  std::string shown;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
    // A URL within the query of one already shown (a redirect) was shown
    // with it.
    if (mark < copied) continue;
    std::size_t scheme = mark;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    if (scheme == mark) continue;
    const std::size_t authority = mark + 3;
    const std::size_t end = std::min(text.find_first_of(kAuthorityEnd, authority), text.size());
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = text.substr(authority, at);
      shown.append(text.substr(copied, authority - copied));
      const std::string_view kept = shown_userinfo(text.substr(scheme, mark - scheme), userinfo);
      if (!kept.empty()) shown.append(kept).append("@");
      copied = authority + at + 1;
    }
    // The parameters run from the first "?" or "#" after the authority to
    // the end of the URL in running text.
    const std::size_t url_end = std::min(text.find_first_of(kUrlEnd, end), text.size());
    const std::size_t question = text.substr(0, url_end).find_first_of("?#", end);
    if (question == std::string_view::npos) continue;
    shown.append(text.substr(copied, question + 1 - copied));
    shown.append(hidden_in_parameters(text.substr(question + 1, url_end - question - 1)));
    copied = url_end;
  }
  return shown.append(text.substr(copied));
}

}  // namespace qel
