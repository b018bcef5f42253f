// The three-way merge of a text file's lines that the sync settles two
// sides with: both sides' insertions kept, the winner's lines where both
// changed the same ones, line endings as they were.
#include <gtest/gtest.h>

#include <string>

#include "common/sync/line_merge.hpp"

namespace qel::sync {
namespace {

TEST(MergingLines, KeepsBothSidesInsertionsAndLetsTheWinnerHaveLinesBothChanged) {
  struct Row {
    const char* name;
    std::string base;
    std::string first;
    std::string second;
    std::string merged;  // with the second side winning
    bool one_side_won;
  };
  const Row rows[] = {
      {"both appended", "a\n", "a\nfirst\n", "a\nsecond\n", "a\nfirst\nsecond\n", false},
      {"both inserted at one line", "a\nb\n", "a\nfirst 1\nfirst 2\nb\n", "a\nsecond\nb\n",
       "a\nfirst 1\nfirst 2\nsecond\nb\n", false},
      {"the same line changed on both", "a\nb\nc\n", "a\nB first\nc\n", "a\nB second\nc\n", "a\nB second\nc\n", true},
      {"different lines changed", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n", "A\nb\nc\nd\nE\n", false},
      {"one side only", "a\nb\n", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n", false},
      {"the same change on both", "a\n", "a\nx\n", "a\nx\n", "a\nx\n", false},
      {"CRLF endings", "a\r\nb\r\n", "a\r\nb\r\nfirst\r\n", "a\r\nb\r\nsecond\r\n", "a\r\nb\r\nfirst\r\nsecond\r\n",
       false},
      {"a base without its last line feed", "a\nb", "a\nb\nfirst\n", "a\nb\nsecond\n", "a\nb\nfirst\nsecond\n", false},
      {"both added the file", "", "first\n", "second\n", "first\nsecond\n", false},
      {"deleted on one side, changed on the other", "a\nb\nc\n", "a\nc\n", "a\nB\nc\n", "a\nB\nc\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto merged = merge_lines(row.base, row.first, row.second, MergeSide::Second);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->text, row.merged);
    EXPECT_EQ(merged->one_side_won, row.one_side_won);
  }
  // The first side winning takes its own lines where both changed them.
  const auto first_wins = merge_lines("a\nb\nc\n", "a\nB first\nc\nmore\n", "a\nB second\nc\n", MergeSide::First);
  ASSERT_TRUE(first_wins);
  EXPECT_EQ(first_wins->text, "a\nB first\nc\nmore\n");
  EXPECT_TRUE(first_wins->one_side_won);
}

TEST(MergingLines, BinaryContentIsNotMergedByLines) {
  const std::string binary("a\0b", 3);
  EXPECT_TRUE(looks_binary(binary));
  EXPECT_FALSE(looks_binary("text\n"));
  EXPECT_EQ(merge_lines("a\n", binary, "b\n", MergeSide::Second), std::nullopt);
}

TEST(MergingLines, FarApartVersionsSettleAsOneBlock) {
  // More changes than the diff looks for: the whole differing block counts
  // as changed on both sides, and the winner's stands.
  std::string base;
  std::string first;
  std::string second;
  for (int n = 0; n < 3000; ++n) {
    base += "line " + std::to_string(n) + "\n";
    first += "first " + std::to_string(n) + "\n";
    second += "second " + std::to_string(n) + "\n";
  }
  const auto merged = merge_lines("head\n" + base, "head\n" + first, "head\n" + second, MergeSide::Second);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->text, "head\n" + second);
  EXPECT_TRUE(merged->one_side_won);
}

}  // namespace
}  // namespace qel::sync
