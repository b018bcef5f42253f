/*
 * Checks that append_argument builds a Windows command line from which CommandLineToArgvW gets the
 * same arguments back.
 */
#include "common/platform/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::platform {
namespace {

// Backslashes are special only before a quote: in `a\"b` the one backslash doubles and another
// escapes the quote, which makes three, while those in `C:\dir\file` stay as they are.
TEST(CommandLine, QuotesOnlyWhatCommandLineToArgvWWouldSplitOrStrip) {
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    std::wstring line;
  } rows[] = {
      {"plain words stay bare", {L"git", L"status", L"--short"}, L"git status --short"},
      {"white space is quoted",
       {L"git", L"a b", L"t\tab", L"l\nf", L"v\vt"},
       L"git \"a b\" \"t\tab\" \"l\nf\" \"v\vt\""},
      {"an empty argument is two quotes", {L"git", L"", L"x"}, L"git \"\" x"},
      {"a quote is escaped", {L"git", L"say \"hi\""}, L"git \"say \\\"hi\\\"\""},
      {"backslashes alone stay single", {L"git", L"C:\\dir\\file"}, L"git C:\\dir\\file"},
      {"backslashes before a quote double", {L"git", L"a\\\"b"}, L"git \"a\\\\\\\"b\""},
      {"backslashes before the closing quote double",
       {L"git", L"C:\\Program Files\\"},
       L"git \"C:\\Program Files\\\\\""},
      {"a program name with a space",
       {L"C:\\Program Files\\Git\\git.exe", L"x"},
       L"\"C:\\Program Files\\Git\\git.exe\" x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring line;
    // All arguments go into the same string, so the space between two of them comes from
    // append_argument too.
    for (const auto& arg : row.args) append_argument(line, arg);
    EXPECT_EQ(line, row.line);
  }
}

}  // namespace
}  // namespace qel::platform
