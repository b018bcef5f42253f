// The scanner of secrets in an agent's files. Its rules may grow; these hold
// whatever they are: any bytes run through it; each finding names the file
// given and a line the text has, in order of lines, once per line and kind;
// text added after a text takes none of its findings away; a GitHub token
// or a private key put on lines of their own after any text is found on its
// line; and the text repeated past the stops of a scan in pieces gives the
// same findings in pieces as whole, as does the input itself cut in pieces
// of sizes its bytes choose. The planted secrets are assembled here from parts, so none
// stands whole in the corpus or the source.
#include <algorithm>
#include <string>

#include "common/secrets/secret_scan.hpp"
#include "fuzz_support.hpp"
#include "qel/secrets.hpp"

namespace {

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters of kAlnum, many of them different, varying with `seed`.
std::string body(std::size_t seed, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += kAlnum[(seed + i * 7) % kAlnum.size()];
  return text;
}

std::string token(std::size_t seed) { return std::string("gh") + "p_" + body(seed, 36); }

std::string key(std::size_t seed) {
  return std::string("-----BEG") + "IN EC PRIVATE KEY-----\n" + body(seed, 64) + "\n-----END EC PRIVATE KEY-----";
}

bool found_on(const std::vector<qel::SecretFinding>& found, std::size_t line, qel::SecretKind kind) {
  return std::ranges::any_of(found, [&](const qel::SecretFinding& f) { return f.line == line && f.kind == kind; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string text(as_text(data, size));
  const std::size_t lines = static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
  const auto found = qel::find_secrets(text, "f");
  for (std::size_t i = 0; i < found.size(); ++i) {
    require(found[i].file == "f", "a finding names the file given");
    require(found[i].line >= 1 && found[i].line <= lines, "a finding names a line of the text");
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      require(found[earlier].line <= found[i].line, "findings come in order of lines");
      require(found[earlier].line != found[i].line || found[earlier].kind != found[i].kind,
              "one finding per line and kind");
    }
  }
  const std::string planted = text + "\n" + token(size) + "\n" + key(size) + "\n";
  const auto again = qel::find_secrets(planted, "f");
  for (const qel::SecretFinding& finding : found) {
    require(found_on(again, finding.line, finding.kind), "text added after a text takes none of its findings away");
  }
  require(found_on(again, lines + 1, qel::SecretKind::GitHubToken), "a token on a line of its own is found");
  require(found_on(again, lines + 2, qel::SecretKind::PrivateKey), "a key on lines of its own is found");
  // The input itself in pieces whose sizes its own bytes choose, by a scan
  // that stops every few bytes.
  qel::SecretScan pieces("f", 1 + size % 97);
  for (std::size_t at = 0, round = 0; at < text.size(); ++round) {
    const std::size_t length = 1 + static_cast<unsigned char>(text[round % text.size()]) % 67;
    pieces.add(std::string_view(text).substr(at, length));
    at += length;
  }
  require(pieces.finish() == found, "an input in pieces of any size gives the findings of the whole");
  // A scan that stops every few KiB, so that short texts cross its stops.
  const std::size_t held = 1 + size % 2048;
  std::string repeated;
  while (repeated.size() < 3 * held) repeated += planted;
  qel::SecretScan scan("f", held);
  const std::size_t piece = 1 + size % 4093;
  for (std::size_t at = 0; at < repeated.size(); at += piece) scan.add(std::string_view(repeated).substr(at, piece));
  require(scan.finish() == qel::find_secrets(repeated, "f"), "a text in pieces gives the findings of the whole");
  return 0;
}
