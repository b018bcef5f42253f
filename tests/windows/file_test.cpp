// Whole-file reads and writes on Windows, and their system errors.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

// Writes and reads whole files in a temporary directory and compares the bytes and errors that
// come back. write_file yields an error code that is empty on success, and read_file yields either
// the bytes or an error. This helper wraps a raw system code in the system category, so a
// comparison covers both value and category.
std::error_code windows(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

TEST(WindowsFile, BytesRoundTripWithoutLineEndTranslation) {
  const TempDir dir;
  const fs::path path = dir.path() / platform::path_from_text("d\xC3\xA9j\xC3\xA0 vu.bin");
  // The explicit length keeps the NUL in the middle, which would end a string built from the
  // pointer alone.
  const std::string bytes("one\ntwo\r\n\0three\x1A\xFF", 18);
  ASSERT_FALSE(platform::write_file(path, std::string(100000, 'z')));
  ASSERT_FALSE(platform::write_file(path, bytes));  // truncates the longer content
  EXPECT_EQ(platform::read_file(path), bytes);
  ASSERT_FALSE(platform::write_file(path, ""));
  EXPECT_EQ(platform::read_file(path), "");
}

TEST(WindowsFile, FileOpenElsewhereCanStillBeRead) {
  const TempDir dir;
  const fs::path path = dir.path() / "open.txt";
  ASSERT_FALSE(platform::write_file(path, "shared"));
  // This handle already has write access, so read_file can open the file only if its own share
  // mode admits a writer.
  const HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::read_file(path), "shared");
  ::CloseHandle(other);
}

TEST(WindowsFile, ErrorsAreTheSystemsOwn) {
  const TempDir dir;
  const fs::path sub = dir.path() / "sub";
  fs::create_directory(sub);
  const struct {
    const char* name;
    std::error_code read;
    std::error_code write;
    fs::path path;
  } cases[] = {
      {"missing file", windows(ERROR_FILE_NOT_FOUND), {}, dir.path() / "missing.txt"},
      {"missing directory", windows(ERROR_PATH_NOT_FOUND), windows(ERROR_PATH_NOT_FOUND),
       dir.path() / "no-such-dir" / "file.txt"},
      {"a directory", windows(ERROR_ACCESS_DENIED), windows(ERROR_ACCESS_DENIED), sub},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto read = platform::read_file(row.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), row.read) << read.error().message();
    EXPECT_FALSE(read.error().message().empty());
    // The write has to follow the read: it creates missing.txt, after which the read would no
    // longer fail. The empty code in that row stands for success.
    EXPECT_EQ(platform::write_file(row.path, "x"), row.write);  // a missing file is created
  }
}

}  // namespace
}  // namespace qel::test
