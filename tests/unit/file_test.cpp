#include "common/platform/file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace qel::test {
namespace {

TEST(CreateNewDirectory, MakesNothingThroughWhatIsAlreadyAtTheName) {
  const TempDir dir;
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> place;
  } rows[] = {
      {"a link to a directory", [&](const fs::path& at) { fs::create_directory_symlink(target, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(target / "none", at); }},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a file", [](const fs::path& at) { write_text(at, ""); }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path at = dir.path() / ("taken-" + std::to_string(++n));
    row.place(at);
    EXPECT_EQ(platform::create_new_directory(at), std::errc::file_exists);
    EXPECT_EQ(names_in(target), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(target / "none"));
  EXPECT_EQ(platform::create_new_directory(dir.path() / "new"), std::error_code());
  EXPECT_EQ(fs::status(dir.path() / "new").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace qel::test
