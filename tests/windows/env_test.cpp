// The environment on Windows: UTF-8 over the UTF-16 variables.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/platform/env.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using platform::EnvError;

// Sets, reads and removes variables in the real process environment and checks the values and
// errors that come back. Most cases hold a ScopedEnv, which sets or removes a variable for the
// length of the test, and then call get_env, which yields UTF-8 text or an EnvError. The surrogate
// case writes through the wide system call instead, because UTF-8 text cannot carry an unpaired
// surrogate.
TEST(WindowsEnv, ComputerNameValuesReadBackUnchanged) {
  // The empty value must read back as a set variable, not as NotPresent, and the outer spaces must
  // survive untrimmed. The last value needs a surrogate pair in UTF-16.
  const char* values[] = {"WINEBOX", "", "HOST  ", " lead", "R\xC3\x89SEAU-\xE2\x9C\x93", "\xF0\x9F\x98\x80"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const ScopedEnv name("COMPUTERNAME", value);
    EXPECT_EQ(platform::get_env("COMPUTERNAME"), std::string(value));
  }
}

TEST(WindowsEnv, NamesIgnoreCase) {
  const ScopedEnv variable("QEL_Mixed_Case", "value");
  EXPECT_EQ(platform::get_env("qel_mixed_case"), "value");
  // A false result is success: the removal works under a third spelling of the name.
  EXPECT_FALSE(platform::unset_env("QEL_MIXED_CASE"));
  EXPECT_EQ(platform::get_env("QEL_Mixed_Case"), std::unexpected(EnvError::NotPresent));
}

TEST(WindowsEnv, UnsetVariableIsNotPresentAndUnsettingItAgainSucceeds) {
  const ScopedEnv variable("QEL_UNSET", std::nullopt);
  EXPECT_EQ(platform::get_env("QEL_UNSET"), std::unexpected(EnvError::NotPresent));
  EXPECT_FALSE(platform::unset_env("QEL_UNSET"));
  EXPECT_STREQ(platform::to_string(EnvError::NotPresent), "environment variable not found");
}

TEST(WindowsEnv, UnpairedSurrogateIsNotUnicode) {
  const ScopedEnv restore("QEL_SURROGATE", std::nullopt);
  for (const wchar_t* value : {L"a\xD800z", L"\xDC00", L"end\xD83D"}) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QEL_SURROGATE", value));
    EXPECT_EQ(platform::get_env("QEL_SURROGATE"), std::unexpected(EnvError::NotUnicode));
  }
  EXPECT_STREQ(platform::to_string(EnvError::NotUnicode), "environment variable was not valid unicode");
}

TEST(WindowsEnv, LongValuesAreReadWhole) {
  const std::string value(32000, 'v');  // Windows holds up to 32767 characters
  const ScopedEnv variable("QEL_LONG", value);
  EXPECT_EQ(platform::get_env("QEL_LONG"), value);
}

TEST(WindowsEnv, InvalidUtf8IsStoredWithReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise join the escape before it.
  // The byte FF comes back as U+FFFD, three bytes in UTF-8.
  const ScopedEnv variable("QEL_BYTES", "a\xFF" "b");
  EXPECT_EQ(platform::get_env("QEL_BYTES"), "a\xEF\xBF\xBD" "b");
}

TEST(WindowsEnv, SystemRefusalIsReported) {
  // Windows takes no "=" inside a name.
  EXPECT_EQ(platform::set_env("QEL=BAD", "x"), std::error_code(ERROR_INVALID_PARAMETER, std::system_category()));
}

}  // namespace
}  // namespace qel::test
