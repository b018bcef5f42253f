#include <gtest/gtest.h>

#include "common/git/runner.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

TEST(RunGit, VersionSucceedsWithTrimmedOutput) {
  auto result = run_git({"--version"}, std::nullopt, 5s);
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(result->rfind("git version ", 0), 0u) << *result;
  EXPECT_NE(result->back(), '\n');
}

}  // namespace
}  // namespace qel::test
