// Home resolution on Windows: QEL_HOME, then LOCALAPPDATA, then USERPROFILE;
// and the replace-by-rename write.
#include <gtest/gtest.h>
#include <windows.h>

#include "qel/home.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

// The three variables of the home, set for one case and restored after it.
// `std::nullopt` removes a variable; a wide value is set as it is, so that
// it can hold an unpaired surrogate.
struct HomeVariables {
  HomeVariables(std::optional<std::wstring> home, std::optional<std::wstring> local,
                std::optional<std::wstring> profile) {
    set(L"QEL_HOME", home);
    set(L"LOCALAPPDATA", local);
    set(L"USERPROFILE", profile);
  }

 private:
  static void set(const wchar_t* name, const std::optional<std::wstring>& value) {
    EXPECT_TRUE(::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr) || !value);
  }
  ScopedEnv home_{"QEL_HOME", std::nullopt};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
  ScopedEnv profile_{"USERPROFILE", std::nullopt};
};

TEST(WindowsHome, EachSourceInTurn) {
  const TempDir dir;
  const std::wstring base = dir.path().native();
  const struct {
    const char* name;
    std::optional<std::wstring> home, local, profile;
    std::wstring expected;
  } cases[] = {
      {"QEL_HOME first", base + L"\\set\\home", base + L"\\local", base, base + L"\\set\\home"},
      {"empty QEL_HOME: LOCALAPPDATA", L"", base + L"\\local", base, base + L"\\local\\qel"},
      {"QEL_HOME not Unicode: LOCALAPPDATA", L"x\xD800", base + L"\\local", base, base + L"\\local\\qel"},
      {"no LOCALAPPDATA: USERPROFILE", std::nullopt, std::nullopt, base + L"\\profile",
       base + L"\\profile\\AppData\\Local\\qel"},
      {"empty LOCALAPPDATA: USERPROFILE", std::nullopt, L"", base + L"\\empty",
       base + L"\\empty\\AppData\\Local\\qel"},
      {"LOCALAPPDATA not Unicode: USERPROFILE", std::nullopt, L"\xDC00", base + L"\\odd",
       base + L"\\odd\\AppData\\Local\\qel"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const HomeVariables variables(row.home, row.local, row.profile);
    const fs::path home = home_dir();
    EXPECT_EQ(home.native(), row.expected);
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_EQ(tracked_root().native(), row.expected + L"\\psyches\\tracked");
    EXPECT_EQ(owlery_agent_info_path("a1").native(), row.expected + L"\\owlery\\a1\\info.json");
  }
}

TEST(WindowsHome, NeitherLocalAppDataNorUserProfileIsFatal) {
  const struct {
    const char* name;
    std::optional<std::wstring> profile;
    std::string message;
  } cases[] = {
      {"unset", std::nullopt, "LOCALAPPDATA or USERPROFILE must be set on Windows: environment variable not found"},
      {"not Unicode", L"C:\\Users\\\xD800",
       "LOCALAPPDATA or USERPROFILE must be set on Windows: environment variable was not valid unicode"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const HomeVariables variables(std::nullopt, std::nullopt, row.profile);
    try {
      (void)home_dir();
      ADD_FAILURE() << "home_dir() returned";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
  }
}

TEST(WindowsHome, WriteAtomicReplacesAnExistingFile) {
  const TempHome home;
  const fs::path target = home.path() / "info.json";
  write_text(target, "old content, longer than the new");
  ASSERT_FALSE(write_atomic(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(entry_exists(home.path() / "info.json.tmp"));
}

TEST(WindowsHome, WriteAtomicReportsTheSystemError) {
  const TempHome home;
  const fs::path target = home.path() / "missing" / "info.json";
  EXPECT_EQ(write_atomic(target, "x"), std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
}

}  // namespace
}  // namespace qel::test
