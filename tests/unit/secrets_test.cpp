// The scanner of secrets: each kind is found where it stands, with its file
// and line; look-alikes are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/secrets/secret_scan.hpp"
#include "qel/secrets.hpp"
#include "secret_samples.hpp"

namespace qel {

void PrintTo(const SecretFinding& finding, std::ostream* out) {
  *out << "{" << finding.file << ":" << finding.line << " " << to_string(finding.kind) << "}";
}

}  // namespace qel

namespace qel::test {
namespace {

using Findings = std::vector<SecretFinding>;

// `secret` on the second line of a small log, between other words.
std::string on_second_line(const std::string& secret) {
  return "2026-05-04T11:12:40Z started\n2026-05-04T11:12:41Z token: " + secret + " (from the environment)\nstopped\n";
}

TEST(Secrets, EachKindIsFoundWithItsFileAndLine) {
  std::set<SecretKind> kinds;
  for (const SecretSample& sample : secret_samples()) {
    SCOPED_TRACE(sample.name);
    kinds.insert(sample.kind);
    EXPECT_EQ(find_secrets(on_second_line(sample.text), "daemon.log"), (Findings{{"daemon.log", 2, sample.kind}}));
    // At the very start and end of a text, without a line feed.
    EXPECT_EQ(find_secrets(sample.text, "notes.md"), (Findings{{"notes.md", 1, sample.kind}}));
    // Lines that end in CR LF count the same.
    std::string crlf = on_second_line(sample.text);
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    EXPECT_EQ(find_secrets(crlf, "notes.md"), (Findings{{"notes.md", 2, sample.kind}}));
  }
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(SecretKind::PuttyPrivateKey) + 1) << "a sample of every kind";
}

TEST(Secrets, LookAlikesAreNotSecrets) {
  for (const LookAlike& look_alike : look_alikes()) {
    SCOPED_TRACE(look_alike.name);
    EXPECT_EQ(find_secrets(on_second_line(look_alike.text), "daemon.log"), Findings{});
  }
}

TEST(Secrets, FindingsComeInOrderOfLinesOncePerLineAndKind) {
  const auto samples = secret_samples();
  const std::string token = samples[3].text;  // a GitHub token
  const std::string url = sample_of(SecretKind::UrlPassword).text;
  const std::string text = "a\n" + url + " " + token + " " + token + "\n\n\n" + token + "\n";
  EXPECT_EQ(find_secrets(text, "f"), (Findings{{"f", 2, SecretKind::UrlPassword},
                                               {"f", 2, SecretKind::GitHubToken},
                                               {"f", 5, SecretKind::GitHubToken}}));
}

TEST(Secrets, AKeyIsFoundByItsHeaderLine) {
  const std::string key = pem_block("EC PRIVATE KEY", 50);
  EXPECT_EQ(find_secrets("one\ntwo\n" + key + "\n", "id"), (Findings{{"id", 3, SecretKind::PrivateKey}}));
  // A legacy encrypted key: its headers come before the body.
  const std::string encrypted = joined("-----BEG", "IN ", "RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n") +
                                "DEK-Info: AES-128-CBC," + drawn("0123456789ABCDEF", 32, 51) + "\n\n" + base64(64, 52) +
                                "\n-----END RSA PRIVATE KEY-----\n";
  EXPECT_EQ(find_secrets(encrypted, "id"), (Findings{{"id", 1, SecretKind::PrivateKey}}));
}

TEST(Secrets, EveryKindHasWordsOfItsOwn) {
  std::set<std::string_view> words;
  for (int kind = 0; kind <= static_cast<int>(SecretKind::PuttyPrivateKey); ++kind) {
    words.insert(to_string(static_cast<SecretKind>(kind)));
  }
  EXPECT_EQ(words.size(), static_cast<std::size_t>(SecretKind::PuttyPrivateKey) + 1);
}

TEST(Secrets, AnyBytesCanBeScanned) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  EXPECT_EQ(find_secrets(bytes + bytes, "bin"), Findings{});
  EXPECT_EQ(find_secrets("", "empty"), Findings{});
  // Prefixes cut off at the end of the text.
  for (const char* end : {"gh", "ghp_", "-----BEGIN ", "https:/", "https://a:b", "aws_secret_access_key ="}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(find_secrets(std::string("x ") + end, "cut"), Findings{});
  }
}

// `text` given to a SecretScan in pieces of `size` bytes.
Findings scanned_in_pieces(std::string_view text, std::size_t size) {
  SecretScan scan("f");
  for (std::size_t at = 0; at < text.size(); at += size) scan.add(text.substr(at, size));
  return scan.finish();
}

// `text` (ASCII) in UTF-16, little or big endian, with or without the
// byte order mark.
std::string in_utf16(std::string_view text, bool little, bool mark) {
  std::string bytes = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (const char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  return bytes;
}

TEST(Secrets, AUtf16TextIsReadAsTheTextItSpells) {
  const auto samples = secret_samples();
  const std::string text = on_second_line(samples[3].text) + "\r\n" + samples[0].text + "\r\n";
  for (const bool little : {true, false}) {
    for (const bool mark : {true, false}) {
      SCOPED_TRACE(std::string(little ? "little" : "big") + " endian" + (mark ? " with a mark" : ""));
      const std::string bytes = in_utf16(text, little, mark);
      EXPECT_EQ(find_secrets(bytes, "out.txt"),
                (Findings{{"out.txt", 2, SecretKind::GitHubToken}, {"out.txt", 5, SecretKind::PrivateKey}}));
      // Cut at an odd byte, and into pieces shorter than what tells UTF-16.
      SecretScan scan("out.txt", 5);
      for (std::size_t at = 0; at < bytes.size(); at += 3) scan.add(std::string_view(bytes).substr(at, 3));
      EXPECT_EQ(scan.finish(), find_secrets(bytes, "out.txt"));
    }
  }
  // A byte order mark put in front of a text in UTF-8 hides nothing of it.
  for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
    SCOPED_TRACE(mark[0] == '\xFF' ? "little" : "big");
    EXPECT_EQ(find_secrets(mark + text, "out.txt"),
              (Findings{{"out.txt", 2, SecretKind::GitHubToken}, {"out.txt", 5, SecretKind::PrivateKey}}));
  }
}

TEST(SecretScan, ALongLineIsScannedWithoutHoldingIt) {
  // A line of many times what a scan holds, secrets all along it: each is
  // found (once per line and kind) however the line is cut.
  const auto samples = secret_samples();
  std::string line;
  while (line.size() < 8 * SecretScan::kHeld)
    line += "{\"k\": \"" + alnum(900, static_cast<unsigned>(line.size())) + "\"}, ";
  line += samples[3].text + " " + std::string(3 * SecretScan::kHeld, '=') + " " + samples[5].text;
  const std::string text = "first\n" + line + "\nlast " + samples[3].text + "\n";
  const Findings expected{
      {"f", 2, SecretKind::GitHubToken}, {"f", 2, SecretKind::GitLabToken}, {"f", 3, SecretKind::GitHubToken}};
  EXPECT_EQ(find_secrets(text, "f"), expected);
  for (const std::size_t size : {std::size_t{1}, std::size_t{1023}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(scanned_in_pieces(text, size), expected);
  }
}

TEST(SecretScan, PiecesGiveTheFindingsOfTheWholeText) {
  // Secrets all through a text many times longer than what a scan holds,
  // a key block among them, and a line longer than that with a token at
  // its end.
  std::string text;
  std::size_t lines = 0;
  const auto samples = secret_samples();
  for (std::size_t round = 0; text.size() < 5 * SecretScan::kHeld; ++round) {
    for (const SecretSample& sample : samples) {
      for (std::size_t filler = 0; filler < round % 7 + 1; ++filler)
        text += "2026-05-04T11:12:40Z step " + std::to_string(lines++) + " ok\n";
      text += sample.text + "\n";
    }
  }
  text += std::string(2 * SecretScan::kHeld, 'x') + " " + samples[3].text + "\n" + samples[0].text;
  const Findings whole = find_secrets(text, "f");
  ASSERT_GT(whole.size(), 5 * samples.size());
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{16384}, SecretScan::kHeld + 1, text.size()}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(scanned_in_pieces(text, size), whole);
  }
  EXPECT_EQ(scanned_in_pieces("", 1), Findings{});
}

TEST(SecretScan, AKeyWhoseHeaderEndsWhereAScanStopsIsFoundWithItsBody) {
  const std::string key = pem_block("RSA PRIVATE KEY", 60);
  const std::size_t header = key.find('\n');
  for (std::size_t before_end = 0; before_end < 1200; before_end += 37) {
    SCOPED_TRACE(before_end);
    // A text whose second line, the key's header, ends `before_end` bytes
    // before the point at which a scan fed byte by byte first looks.
    const std::string text = std::string(SecretScan::kHeld - 2 - header - before_end, 'x') + "\n" + key + "\n";
    EXPECT_EQ(scanned_in_pieces(text, 1), (Findings{{"f", 2, SecretKind::PrivateKey}}));
  }
}

}  // namespace
}  // namespace qel::test
