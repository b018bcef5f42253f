#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "qel/tracked_error.hpp"
#include "common/tracked/git_failure.hpp"

namespace qel::test {
namespace {

struct TextCase {
  const char* name;
  TrackedError error;
  std::string display;
  std::string debug;
};

TEST(TrackedError, DisplayAndDebugTextsOfEveryVariant) {
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const TextCase cases[] = {
      {"git unavailable", TrackedError::git_unavailable(), "git unavailable \u2014 tracked-dir not versioned",
       "GitUnavailable"},
      {"git failed", TrackedError::git_failed("git timed out"), "git failed: git timed out",
       "GitFailed(\"git timed out\")"},
      {"git failed keeps git's text", TrackedError::git_failed("fatal: bad \"x\"\n"), "git failed: fatal: bad \"x\"\n",
       "GitFailed(\"fatal: bad \\\"x\\\"\\n\")"},
      {"io", TrackedError::io_error(missing), "io error: " + missing.message(),
       "Io(generic:2 \"" + missing.message() + "\")"},
      {"invalid id", TrackedError::invalid_id("a b"), "invalid id: \"a b\" (must match [A-Za-z0-9_-]+)",
       "InvalidId(\"a b\")"},
      {"worktree failed", TrackedError::worktree_failed("worktree add timed out"),
       "worktree add failed: worktree add timed out", "WorktreeFailed(\"worktree add timed out\")"},
      {"invalid trigger", TrackedError::invalid_trigger("wake"),
       "invalid trigger: \"wake\" (must be one of boot|pulse|commune|signoff)", "InvalidTrigger(\"wake\")"},
      {"busy", TrackedError::busy("another process kept the worktree /w locked for 60 s"),
       "busy: another process kept the worktree /w locked for 60 s",
       "Busy(\"another process kept the worktree /w locked for 60 s\")"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_string(row.error), row.display);
    EXPECT_EQ(debug_string(row.error), row.debug);
  }
}

TEST(TrackedError, GitUnavailableUsesTheEmDash) {
  // U+2014 in UTF-8, one space on each side.
  EXPECT_NE(to_string(TrackedError::git_unavailable()).find(" \xE2\x80\x94 "), std::string::npos);
}

TEST(TrackedError, QuotedFormEscapesQuotesBackslashesAndInvisibleCharacters) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "tolvo", "\"tolvo\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab, return, line feed", "\t\r\n", "\"\\t\\r\\n\""},
      {"other controls", std::string("\0\x1b\x7f", 3), "\"\\u{0}\\u{1b}\\u{7f}\""},
      {"non-ASCII letters stay", "\u00e9\u4e2d", "\"\u00e9\u4e2d\""},
      {"zero width and byte-order mark", "a\u200bb\ufeff", "\"a\\u{200b}b\\u{feff}\""},
      {"line separator", "\u2028", "\"\\u{2028}\""},
      {"invalid UTF-8 shows U+FFFD", "a\xff", "\"a\ufffd\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qel::quote(row.text), row.expected);
  }
}

TEST(TrackedError, PrintableFormKeepsTextOnOneLineWithControlsEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain, with quotes and backslashes", "say \"hi\" C:\\x", "say \"hi\" C:\\x"},
      {"a tab stays", "a\tb", "a\tb"},
      {"line breaks become spaces", "fatal: a\r\nfatal: b\n", "fatal: a  fatal: b "},
      {"a window title and a cleared screen", "\x1b]0;owned\x07\x1b[2J", "\\u{1b}]0;owned\\u{7}\\u{1b}[2J"},
      {"C1 control sequence introducer and DEL", std::string("\xc2\x9b") + "31m\x7f", "\\u{9b}31m\\u{7f}"},
      {"NUL", std::string("a\0b", 3), "a\\u{0}b"},
      {"a right-to-left override", "a\u202eb", "a\\u{202e}b"},
      {"a lone C1 byte is no character", std::string("a\x9b") + "b", "a\ufffdb"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qel::printable(row.text), row.expected);
  }
}

TEST(TrackedError, FromGitErrorMapsEveryKind) {
  const std::error_code broken = std::make_error_code(std::errc::broken_pipe);
  EXPECT_EQ(tracked_error_from(GitError::timeout()), TrackedError::git_failed("git timed out"));
  EXPECT_EQ(tracked_error_from(GitError::non_zero("fatal: no\n")), TrackedError::git_failed("fatal: no\n"));
  EXPECT_EQ(tracked_error_from(GitError::io_error(broken)), TrackedError::io_error(broken));
}

TEST(TrackedError, SpawnFailedWarnsOncePerProcess) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tracked_error_from(GitError::spawn_failed()), TrackedError::git_unavailable());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still functional)\n");
}

TEST(TrackedError, OtherConversionsWriteNothing) {
  testing::internal::CaptureStderr();
  (void)tracked_error_from(GitError::timeout());
  (void)tracked_error_from(GitError::non_zero("x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qel::test
