#include "common/platform/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qel::platform {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Spells U+FFFD as "#" so that the expectations stay readable.
std::string shown(std::string_view text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, kFffd.size()) == kFffd) {
      result += '#';
      at += kFffd.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  std::string_view shown;  // the decoded text, U+FFFD written as "#"
};

// One U+FFFD per maximal ill-formed subpart: the longest prefix of a
// well-formed sequence, or else a single byte.
constexpr DecodeCase kDecodeCases[] = {
    {"empty", ""sv, ""sv},
    {"ascii with NUL", "a\0b"sv, "a\0b"sv},
    {"two to four byte scalars", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv},
    {"highest scalar", "\xF4\x8F\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv},
    {"replacement character itself", "\xEF\xBF\xBD"sv, "#"sv},
    {"lone continuation bytes", "\x80\xBF"sv, "##"sv},
    {"bytes that never occur", "\xC0\xC1\xF5\xFF"sv, "####"sv},
    {"overlong two bytes", "\xC0\xAF"sv, "##"sv},
    {"overlong three bytes", "\xE0\x80\xAF"sv, "###"sv},
    {"overlong four bytes", "\xF0\x80\x80\xAF"sv, "####"sv},
    {"surrogate", "\xED\xA0\x80"sv, "###"sv},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, "####"sv},
    {"lead beyond F4", "\xF5\x80\x80\x80"sv, "####"sv},
    {"truncated two bytes at end", "a\xC3"sv, "a#"sv},
    {"truncated three bytes at end", "\xE2\x82"sv, "#"sv},
    {"truncated four bytes at end", "\xF0\x9F\x98"sv, "#"sv},
    {"truncated before ascii", "\xE2\x82\x62"sv, "#b"sv},
    {"truncated before a new lead", "\xF0\x9F\xC3\xA9"sv, "#\xC3\xA9"sv},
    {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv, "a###b#c##d"sv},
};

TEST(DecodeLossy, ReplacesEachMaximalSubpart) {
  for (const auto& row : kDecodeCases) {
    SCOPED_TRACE(row.name);
    const std::string decoded = decode_lossy(row.bytes);
    EXPECT_EQ(shown(decoded), row.shown);
    EXPECT_TRUE(is_valid_utf8(decoded));
    EXPECT_EQ(is_valid_utf8(row.bytes), decoded == row.bytes);
  }
}

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view trimmed;
  std::string_view end_trimmed;
};

constexpr TrimCase kTrimCases[] = {
    {"empty", "", "", ""},
    {"only white space", " \t\n\v\f\r", "", ""},
    {"ascii around", " \t a b \r\n", "a b", " \t a b"},
    {"inner line breaks stay", "\na\nb\n", "a\nb", "\na\nb"},
    {"next line and no-break space", "\xC2\x85x\xC2\xA0", "x", "\xC2\x85x"},
    {"ideographic space", "\xE3\x80\x80x y\xE3\x80\x80", "x y", "\xE3\x80\x80x y"},
    {"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x", "\xE1\x9A\x80\xE2\x80\x80x"},
    {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x", "\xE2\x80\xA8x"},
    {"narrow and medium spaces", "\xE2\x80\xAFx\xE2\x81\x9F", "x", "\xE2\x80\xAFx"},
    {"zero width space is not white", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
     "\xE2\x80\x8Bx\xE2\x80\x8B"},
    {"byte order mark is not white", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
    {"mongolian vowel separator is not white", "x\xE1\xA0\x8E", "x\xE1\xA0\x8E", "x\xE1\xA0\x8E"},
    {"scalar ending in a white-space byte", "\xC4\x85", "\xC4\x85", "\xC4\x85"},
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  for (const auto& row : kTrimCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim(row.text), row.trimmed);
    EXPECT_EQ(trim_end(row.text), row.end_trimmed);
  }
}

TEST(Scalars, CountAndPrefixByScalarValue) {
  constexpr std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars(text), 4u);
  struct Case {
    std::size_t count;
    std::string_view prefix;
  };
  constexpr Case kCases[] = {
      {0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9\xE2\x82\xAC"}, {4, text}, {9, text},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(first_scalars(text, row.count), row.prefix);
  }
}

TEST(PathText, ValidPathsRoundTripAndOthersAreReplaced) {
  const std::filesystem::path valid = path_from_text("/tmp/d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(path_to_text(valid), "/tmp/d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(path_to_unicode(valid), "/tmp/d\xC3\xA9j\xC3\xA0");

  const std::filesystem::path invalid("/tmp/\xFFx");
  EXPECT_EQ(shown(path_to_text(invalid)), "/tmp/#x");
  EXPECT_EQ(path_to_unicode(invalid), std::nullopt);
}

TEST(TakeLine, SplitsOffOneLineAtATime) {
  const struct {
    std::string_view text;
    char separator;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"a\nbb\n\nc", '\n', {"a", "bb", "", "c"}}, {"a\n", '\n', {"a"}},     {"", '\n', {}},
      {"one\0two\0"sv, '\0', {"one", "two"}},     {"x\ny", '\0', {"x\ny"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    std::string_view rest = row.text;
    std::vector<std::string_view> lines;
    while (!rest.empty()) lines.push_back(take_line(rest, row.separator));
    EXPECT_EQ(lines, row.lines);
  }
}

}  // namespace
}  // namespace qel::platform
