// Paths as text on Windows: UTF-16 file names, unpaired surrogates included,
// and the display form of paths in messages.
#include <gtest/gtest.h>

#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

// Converts paths between native UTF-16 and UTF-8 text and compares both directions with fixed
// tables. path_to_text puts a replacement character in place of an unpaired surrogate, while
// path_to_unicode yields no value for such a path. display_path gives the form for messages, with
// forward slashes and without the long-path prefix.
TEST(WindowsPathText, TextAndUnicodeForms) {
  const struct {
    const char* name;
    std::wstring native;
    std::string text;
    // A high surrogate followed by a low one makes a character. In the reverse order neither has a
    // partner, so that row gives two replacement characters.
    bool unicode;
  } cases[] = {
      {"ASCII with backslashes", L"C:\\Users\\root\\AppData\\Local\\qel", "C:\\Users\\root\\AppData\\Local\\qel", true},
      {"non-ASCII", L"C:\\Users\\Zo\u00EB\\\U0001F600", "C:\\Users\\Zo\xC3\xAB\\\xF0\x9F\x98\x80", true},
      {"unpaired high surrogate", L"C:\\dir\\a\xD800z", "C:\\dir\\a\xEF\xBF\xBDz", false},
      {"unpaired low surrogate at the end", L"x\xDC00", "x\xEF\xBF\xBD", false},
      {"surrogates in the wrong order", L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path path(row.native);
    EXPECT_EQ(platform::path_to_text(path), row.text);
    const auto unicode = platform::path_to_unicode(path);
    if (row.unicode) {
      EXPECT_EQ(unicode, row.text);
      // Only Unicode rows are converted back: once a surrogate has become U+FFFD, the text no
      // longer tells what the name held.
      EXPECT_EQ(platform::path_from_text(row.text).native(), row.native);
    } else {
      EXPECT_EQ(unicode, std::nullopt);
    }
  }
}

TEST(WindowsPathText, InvalidUtf8BecomesReplacementCharacters) {
  // FF cannot start a sequence, and C3 needs a continuation byte but meets a parenthesis. Each
  // becomes one U+FFFD, and the parenthesis is kept.
  EXPECT_EQ(platform::path_from_text("a\xFF\xC3(b").native(), L"a\uFFFD\uFFFD(b");
  EXPECT_EQ(platform::path_from_text("").native(), L"");
}

TEST(WindowsPathText, DisplayFormHasForwardSlashesAndNoLongPathPrefix) {
  const struct {
    const char* name;
    std::wstring native;
    std::string shown;
  } cases[] = {
      {"backslashes", L"C:\\Users\\root\\AppData\\Local\\qel\\psyches\\tracked\\seed\\worktrees\\a1\\index.lock",
       "C:/Users/root/AppData/Local/qel/psyches/tracked/seed/worktrees/a1/index.lock"},
      {"long-path prefix dropped", L"\\\\?\\C:\\deep\\index.lock", "C:/deep/index.lock"},
      {"mixed separators", L"C:/work\\qel/x", "C:/work/qel/x"},
      {"a share keeps its two slashes", L"\\\\server\\share\\qel", "//server/share/qel"},
      {"unpaired surrogate", L"C:\\d\xD800\\x", "C:/d\xEF\xBF\xBD/x"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(display_path(fs::path(row.native)), row.shown);
  }
}

}  // namespace
}  // namespace qel::test
