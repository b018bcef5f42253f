// Credentials that a remote URL may carry ("https://alice:TOKEN@host/x.git",
// "https://host/x.git?access_token=TOKEN")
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
// "git@host:x.git". In the query of a URL, the value of every parameter
// whose name says it holds a credential (one with "token", "secret",
// "passw", "auth", "signature", "credential" or "session" in it, or ending
// in "key", or "sig", "pwd"; in any case) is shown as "***":
// "https://host/x.git?access_token=SEKRET&ref=main" becomes
// "https://host/x.git?access_token=***&ref=main". Everything else (paths,
// other text) stays as it is, and a text shown once is shown the same again.
[[nodiscard]] QEL_EXPORT std::string hide_credentials(std::string_view text);

}  // namespace qel
