// Home resolution on Windows: QEL_HOME, then LOCALAPPDATA, then USERPROFILE;
// and the replace-by-rename write, alone and with writers racing.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/platform/file.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// The three variables of the home, set for one case and restored after it.
// `std::nullopt` removes a variable; a wide value is set as it is, so that
// it can hold an unpaired surrogate.
struct HomeVariables {
  // The ScopedEnv members are constructed before this body runs, so the old values are already
  // taken care of and the variables removed when the case's own values go in. When the object is
  // destroyed, the members put the old values back, whatever this body set.
  HomeVariables(std::optional<std::wstring> home, std::optional<std::wstring> local,
                std::optional<std::wstring> profile) {
    set(L"QEL_HOME", home);
    set(L"LOCALAPPDATA", local);
    set(L"USERPROFILE", profile);
  }

 private:
  static void set(const wchar_t* name, const std::optional<std::wstring>& value) {
    // A null value removes the variable. The members have just removed it, and Windows may report
    // failure for removing a variable that does not exist, so a failure is accepted for nullopt
    // and for nothing else.
    EXPECT_TRUE(::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr) || !value);
  }
  ScopedEnv home_{"QEL_HOME", std::nullopt};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
  ScopedEnv profile_{"USERPROFILE", std::nullopt};
};

TEST(WindowsHome, EachSourceInTurn) {
  const TempDir dir;
  const std::wstring base = dir.path().native();
  // The rows go down the order of the sources, and an empty or non-Unicode value sends the search
  // on to the next one. QEL_HOME is used as it stands, LOCALAPPDATA gets \qel appended, and
  // USERPROFILE gets \AppData\Local\qel.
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
    // home_dir also creates the directory with its parents: in the first row neither set nor
    // set\home exists before the call.
    EXPECT_TRUE(fs::is_directory(home));
    // These paths depend on the home too, so they are checked while the row's variables are still
    // set.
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
    // QEL_HOME and LOCALAPPDATA are unset in both rows, so the end of the message tells why
    // USERPROFILE could not be read.
    const HomeVariables variables(std::nullopt, std::nullopt, row.profile);
    try {
      (void)home_dir();
      // This records the failure and goes on, so the next row still runs.
      ADD_FAILURE() << "home_dir() returned";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
  }
}

TEST(WindowsHome, WriteAtomicReplacesAnExistingFile) {
  const TempDir dir;
  const fs::path target = dir.path() / "info.json";
  write_text(target, "old content, longer than the new");
  ASSERT_FALSE(write_atomic(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  // A temporary file left beside the target would show up here as a second name.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(WindowsHome, WriteAtomicFailsWithoutTouchingTheTargetOrLeavingATemporaryFile) {
  const TempDir dir;
  EXPECT_EQ(write_atomic(dir.path() / "missing" / "info.json", "x"),
            std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
  // An empty directory also shows that the missing parent was not created on the way.
  EXPECT_TRUE(names_in(dir.path()).empty());

  // A directory cannot be replaced by a file.
  write_text(dir.path() / "info.json" / "inside", "kept");
  EXPECT_EQ(write_atomic(dir.path() / "info.json", "x"), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"info.json"});
  EXPECT_EQ(read_text(dir.path() / "info.json" / "inside"), "kept");
}

TEST(WindowsHome, WriteAtomicPassesOverTemporaryFilesLeftUnderItsOwnNames) {
  const TempDir dir;
  // An earlier process with this process's id left temporary files under
  // the next names this one would take.
  const std::string tag = platform::unique_tag();
  // A tag is an id, a dash and a counter. For a tag of 1234-7 the prefix is settings.json.1234-
  // with the dash kept, and next is 8, because the call above has used up 7. The loop then plants
  // files 8, 9 and 10.
  const std::string prefix = "settings.json." + tag.substr(0, tag.find('-') + 1);
  const unsigned long next = std::stoul(tag.substr(tag.find('-') + 1)) + 1;
  std::vector<std::string> names{"settings.json"};
  // Three taken names in a row make the save go on past more than one collision.
  for (unsigned long n = next; n < next + 3; ++n) {
    names.push_back(prefix + std::to_string(n) + ".tmp");
    write_text(dir.path() / names.back(), "left behind");
  }
  ASSERT_FALSE(write_atomic(dir.path() / "settings.json", "new"));
  EXPECT_EQ(read_text(dir.path() / "settings.json"), "new");
  // The comparison depends on order, and names sort as text: a counter of 10 comes before 9, so
  // the order in which they were added is not enough.
  std::sort(names.begin(), names.end());
  // The planted files must all remain, and the temporary file of the successful save must be gone.
  EXPECT_EQ(names_in(dir.path()), names);
}

TEST(WindowsHome, ConcurrentWritersNeverTearTheFileOrFail) {
  const TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // Each writer's content is long enough that a torn or partial file shows.
  const auto content_of = [](int writer) {
    // Both length and letter depend on the writer: writer 2 gives 4098 times the letter c. The
    // first byte therefore names the writer, and the whole expected content can be rebuilt from
    // it.
    return std::string(4096 + static_cast<std::size_t>(writer), static_cast<char>('a' + writer));
  };
  constexpr int kWriters = 4;
  // The file exists before any thread starts, so the reader cannot count a file that is not there
  // yet as torn.
  ASSERT_FALSE(write_atomic(target, content_of(0)));
  std::atomic<bool> done{false};
  std::atomic<int> failed_saves{0};
  std::atomic<int> torn_reads{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // The writer number is captured by value, because the loop goes on changing its variable while
    // the thread runs.
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 50; ++i) {
        if (write_atomic(target, content_of(writer))) ++failed_saves;
      }
    });
  }
  // Reads as the library reads a settings file, again and again: a save
  // waits while the file is open.
  std::thread reader([&] {
    while (!done) {
      const auto text = platform::read_file(target);
      // A failed or empty read becomes -1. The range check below then counts it as torn before the
      // content is looked at, so a failed result is not dereferenced.
      const int writer = !text || text->empty() ? -1 : text->front() - 'a';
      if (writer < 0 || writer >= kWriters || *text != content_of(writer)) ++torn_reads;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& writer : writers) writer.join();
  // The flag is set only after the last writer has ended, so the reader keeps reading throughout
  // the saves. Both counters are compared once it has been joined as well.
  done = true;
  reader.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(torn_reads, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace qel::test
