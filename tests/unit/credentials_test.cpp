#include "qel/credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qel::test {
namespace {

TEST(HideCredentials, LeavesOutPasswordsAndTokensOfEveryUrl) {
  const std::pair<std::string, std::string> rows[] = {
      // A URL alone.
      {"https://alice:TOKEN@host/x.git", "https://host/x.git"},
      {"https://TOKEN@host/x.git", "https://host/x.git"},
      {"http://tester:secret-pass@127.0.0.1:8080/auth/r.git", "http://127.0.0.1:8080/auth/r.git"},
      {"https://u:p%40ss@[::1]:8080/x", "https://[::1]:8080/x"},
      {"https://alice:p@ss@host/x", "https://host/x"},
      {"git://alice@host/x.git", "git://host/x.git"},
      {"ssh://git:pw@host/x.git", "ssh://git@host/x.git"},
      {"GIT+SSH://me:pw@host/x", "GIT+SSH://me@host/x"},
      {"git:pw@host:team/x.git", "git@host:team/x.git"},
      // Nothing to leave out.
      {"ssh://git@host:22/x.git", "ssh://git@host:22/x.git"},
      {"git@host:team/x.git", "git@host:team/x.git"},
      {"https://host/path@version/x.git", "https://host/path@version/x.git"},
      {"file:///srv/x.git", "file:///srv/x.git"},
      {"/srv/a:b@c/x.git", "/srv/a:b@c/x.git"},
      {"C:\\me:x@y:z", "C:\\me:x@y:z"},
      {"", ""},
      // URLs in git's texts.
      {"fatal: could not read Password for 'https://ghp_TOKEN@github.com': terminal prompts disabled\n",
       "fatal: could not read Password for 'https://github.com': terminal prompts disabled\n"},
      {"trace: run_command: git remote-https origin https://alice:TOKEN@host/x.git\n",
       "trace: run_command: git remote-https origin https://host/x.git\n"},
      {"To https://a:b@one/x.git\n and \"ssh://me:pw@two/y\"", "To https://one/x.git\n and \"ssh://me@two/y\""},
      {"error: alice:pw@host: Permission denied", "error: alice:pw@host: Permission denied"},
  };
  for (const auto& [text, shown] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hide_credentials(text), shown);
  }
}

// Hosting services and object stores take tokens in the query too (and an
// OAuth implicit grant in the fragment); the
// user-info part may be empty then.
TEST(HideCredentials, LeavesOutTokensInTheQueryAndFragment) {
  const std::pair<std::string, std::string> rows[] = {
      {"https://host/x.git?access_token=SEKRET", "https://host/x.git?access_token=***"},
      {"https://host/x.git?private_token=SEKRET", "https://host/x.git?private_token=***"},
      {"https://host/x.git?token=SEKRET&ref=main", "https://host/x.git?token=***&ref=main"},
      {"https://host/x?ref=main&X-Amz-Signature=SEKRET#top", "https://host/x?ref=main&X-Amz-Signature=***#top"},
      {"https://host/x?api_key=SEKRET&sig=SEKRET&pwd=SEKRET", "https://host/x?api_key=***&sig=***&pwd=***"},
      {"https://alice:pw@host/x.git?Token=SEKRET", "https://host/x.git?Token=***"},
      {"https://host?oauth_token=SEKRET", "https://host?oauth_token=***"},
      {"https://host/x.git?pat=SEKRET&gitlab_pat=SEKRET", "https://host/x.git?pat=***&gitlab_pat=***"},
      {"https://host/x?ref=main;token=SEKRET", "https://host/x?ref=main;token=***"},
      {"https://host/callback#access_token=SEKRET&state=1", "https://host/callback#access_token=***&state=1"},
      {"https://host/x?ref=main#id_token=SEKRET", "https://host/x?ref=main#id_token=***"},
      // git's messages add a slash to the URL it quotes.
      {"fatal: unable to access 'https://host/x.git?access_token=SEKRET/': Failed to connect",
       "fatal: unable to access 'https://host/x.git?access_token=***': Failed to connect"},
      {"https://host/x?next=https://a:b@other/?token=SEKRET", "https://host/x?next=https://other/?token=***"},
      // Nothing to leave out.
      {"https://host/x.git?ref=main&tokens", "https://host/x.git?ref=main&tokens"},
      {"https://host/x.git?service=git-upload-pack", "https://host/x.git?service=git-upload-pack"},
      {"/srv/x.git?token=not-a-url", "/srv/x.git?token=not-a-url"},
  };
  for (const auto& [text, shown] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hide_credentials(text), shown);
    EXPECT_EQ(hide_credentials(shown), shown) << "shown the same again";
  }
}

}  // namespace
}  // namespace qel::test
