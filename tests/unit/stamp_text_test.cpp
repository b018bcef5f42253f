#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/git/stamp.hpp"
#include "qel/work_context.hpp"

namespace qel {
namespace {

const std::string kSha = "4f1c2b3a4f1c2b3a4f1c2b3a4f1c2b3a4f1c2b3a";

TEST(ReadStamp, ReadsBackEveryStampTheLibraryWrites) {
  const WorkContext contexts[] = {
      {"box-7", "shop", "main", kSha, "fix the basket"},
      {"box-7", "plain folder", std::nullopt, std::nullopt, std::nullopt},
      {"box-7", "shop", "HEAD", kSha, std::nullopt},
      {"h\xc3\xb8st", "caf\xc3\xa9", "feature/\xe2\x80\xa6", kSha, "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\xa6"},
  };
  for (const WorkContext& context : contexts) {
    SCOPED_TRACE(stamp_text(context));
    // As commit messages hold them: the caller's message, an empty line,
    // the stamp, and git's final line feed.
    EXPECT_EQ(read_stamp("update notes\n\nmore about it\n\n" + stamp_text(context) + "\n"), context);
    // A message that was empty leaves the stamp alone.
    EXPECT_EQ(read_stamp(stamp_text(context)), context);
  }
}

TEST(ReadStamp, AMessageThatIsNotUtf8KeepsItsStamp) {
  // The caller's message is stored as given; the stamp below it is the
  // library's own.
  EXPECT_EQ(read_stamp("caf\xe9 \xff\n\nMachine: box\nProject: p\n"),
            (WorkContext{"box", "p", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ReadStamp, AValueGitsCleanUpEmptiedReadsAsEmptyText) {
  // "Head-Subject: " of a commit with an empty subject loses its space.
  EXPECT_EQ(read_stamp("m\n\nMachine: box\nProject: p\nHead-Subject:\n"),
            (WorkContext{"box", "p", std::nullopt, std::nullopt, ""}));
}

TEST(ReadStamp, AMessageThatDoesNotEndInAStampHasNone) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"no stamp", "init: tracked seed\n"},
      {"empty", ""},
      {"stamp followed by a paragraph", "m\n\nMachine: box\nProject: p\n\nsigned off\n"},
      {"other line in the last paragraph", "m\n\nMachine: box\nProject: p\nReviewed-by: someone\n"},
      {"key twice", "m\n\nMachine: box\nProject: p\nProject: q\n"},
      {"no machine", "m\n\nProject: p\nBranch: main\n"},
      {"no project", "m\n\nMachine: box\n"},
      {"key without its space", "m\n\nMachine:box\nProject: p\n"},
      {"stamp line not UTF-8", "m\n\nMachine: b\xff\nProject: p\n"},
      {"last paragraph line not UTF-8", "m\n\nMachine: b\nProject: p\n\xff\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_stamp(row.message), std::nullopt);
  }
}

}  // namespace
}  // namespace qel
