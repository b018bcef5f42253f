// Credentials that a remote URL may carry ("https://alice:TOKEN@host/x.git")
// are kept where the user put them (settings.json's remote_url, the tracked
// repository's configuration) and never shown: every URL and every text
// from git that the library shows, stores or returns passes through
// `hide_credentials` first.
//
//   std::cout << "remote: " << qel::hide_credentials(*settings.remote_url) << '\n';
#pragma once

#include <string>
#include <string_view>

#include "qel/export.hpp"

namespace qel {

// `text` with the credentials of every URL in it left out, as git shows a
// URL: "https://alice:TOKEN@host/x.git" and "https://TOKEN@host/x.git" become
// "https://host/x.git" (a user name alone may be a token). ssh URLs keep
// their user name, which names the account and is no secret, and lose a
// password: "ssh://git:pw@host/x.git" becomes "ssh://git@host/x.git", and a
// text that is one scp-like location, "git:pw@host:x.git", becomes
// "git@host:x.git". Everything else (paths, other text) stays as it is.
[[nodiscard]] QEL_EXPORT std::string hide_credentials(std::string_view text);

}  // namespace qel
