#include "qel/credentials.hpp"

#include <algorithm>
#include <array>

namespace qel {
namespace {

// Characters that end a URL in running text (git quotes URLs with '), or
// end the authority part of one.
constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n'\"`<>";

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

}  // namespace

std::string hide_credentials(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return scp_location_shown(text);
  std::string shown;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
    std::size_t scheme = mark;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    const std::size_t authority = mark + 3;
    const std::size_t end = std::min(text.find_first_of(kAuthorityEnd, authority), text.size());
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (scheme == mark || at == std::string_view::npos) continue;
    const std::string_view userinfo = text.substr(authority, at);
    shown.append(text.substr(copied, authority - copied));
    const std::string_view kept = shown_userinfo(text.substr(scheme, mark - scheme), userinfo);
    if (!kept.empty()) shown.append(kept).append("@");
    copied = authority + at + 1;
  }
  return shown.append(text.substr(copied));
}

}  // namespace qel
