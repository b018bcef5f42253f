// Time stamps on Windows, where the C runtime formats the text.
#include <gtest/gtest.h>

#include "common/platform/clock.hpp"

namespace qel::test {
namespace {

using namespace std::chrono;

TEST(WindowsClock, StampsHaveTheirFixedForm) {
  const Seconds time{sys_days{2026y / December / 15} + 2h + 48min + 49s};
  EXPECT_EQ(format_stamp(time), "2026-12-15T02:48:49Z");
  EXPECT_EQ(parse_rfc3339("2026-12-15T04:48:49+02:00"), time);
  const std::string now = now_stamp();
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(parse_rfc3339(now).has_value(), true) << now;
}

}  // namespace
}  // namespace qel::test
