#include "qel/home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using platform::path_to_text;

// The three variables the home is found from on this platform, set for one test.
class HomeVariables {
 public:
  HomeVariables(std::optional<std::string> qel_home, std::optional<std::string> xdg_data_home,
                std::optional<std::string> home)
      : qel_home_("QEL_HOME", std::move(qel_home)),
        xdg_data_home_("XDG_DATA_HOME", std::move(xdg_data_home)),
        home_("HOME", std::move(home)) {}

 private:
  ScopedEnv qel_home_;
  ScopedEnv xdg_data_home_;
  ScopedEnv home_;
};

// The message and the path of the FatalError `call` throws, or
// "<no FatalError>".
std::pair<std::string, std::string> fatal_stop(const std::function<void()>& call) {
  try {
    call();
  } catch (const FatalError& error) {
    return {error.what(), path_to_text(error.path())};
  }
  return {"<no FatalError>", ""};
}

TEST(HomeDir, MissingQelHomeIsCreatedWithParentsAndReturnedUnchanged) {
  TempDir dir;
  const std::string home = path_to_text(dir.path()) + "/outer/./inner/";
  const HomeVariables env(home, std::nullopt, std::nullopt);
  const fs::path resolved = home_dir();
  EXPECT_EQ(resolved.native(), home);
  EXPECT_TRUE(fs::is_directory(dir.path() / "outer" / "inner"));
}

TEST(HomeDir, QelHomeNamingARegularFileIsReturnedAndNothingIsCreated) {
  TempDir dir;
  const fs::path file = dir.path() / "home-file";
  write_text(file, "not a directory");
  const HomeVariables env(path_to_text(file), std::nullopt, std::nullopt);
  EXPECT_EQ(home_dir(), file);
  EXPECT_EQ(settings_path(), file / "settings.json");
  EXPECT_EQ(read_text(file), "not a directory");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"home-file"});
}

TEST(HomeDir, UnusableQelHomeFallsBackToTheDefaultHome) {
  struct Case {
    const char* name;
    std::optional<std::string> qel_home;
  };
  const Case kCases[] = {{"unset", std::nullopt}, {"empty", ""}, {"not unicode", "/tmp/\xFF"}};
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const HomeVariables env(row.qel_home, path_to_text(dir.path() / "data"), std::nullopt);
    EXPECT_EQ(home_dir(), dir.path() / "data" / "qel");
    EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "qel"));
  }
}

TEST(HomeDir, DefaultHomeFollowsXdgDataHomeThenHome) {
  TempDir dir;
  const std::string data = path_to_text(dir.path() / "data");
  const std::string user = path_to_text(dir.path() / "user");
  struct Case {
    const char* name;
    std::optional<std::string> xdg_data_home;
    fs::path home;
  };
  const Case kCases[] = {
      {"data home set", data, dir.path() / "data" / "qel"},
      {"data home unset", std::nullopt, dir.path() / "user" / ".local" / "share" / "qel"},
      {"data home empty", "", dir.path() / "user" / ".local" / "share" / "qel"},
      {"data home relative", "relative/data", dir.path() / "user" / ".local" / "share" / "qel"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const HomeVariables env(std::nullopt, row.xdg_data_home, user);
    EXPECT_EQ(home_dir(), row.home);
    EXPECT_TRUE(fs::is_directory(row.home));
  }
}

TEST(HomeDir, WithoutAnyUsableVariableStopsNamingThem) {
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    const HomeVariables env(value, value, value);
    const std::pair<std::string, std::string> stop{
        "QEL_HOME, XDG_DATA_HOME or HOME must be set to find the qel home directory", ""};
    EXPECT_EQ(fatal_stop([] { (void)home_dir(); }), stop);
  }
}

TEST(LocateHome, SaysWhichVariableChoseTheHomeAndCreatesNothing) {
  TempDir dir;
  const std::string mine = path_to_text(dir.path() / "mine");
  const std::string data = path_to_text(dir.path() / "data");
  const std::string user = path_to_text(dir.path() / "user");
  struct Case {
    const char* name;
    std::optional<std::string> qel_home;
    std::optional<std::string> xdg_data_home;
    fs::path path;
    HomeSource source;
    const char* source_text;
  };
  const Case kCases[] = {
      {"QEL_HOME", mine, data, dir.path() / "mine", HomeSource::QelHome, "QEL_HOME"},
      {"XDG_DATA_HOME", "", data, dir.path() / "data" / "qel", HomeSource::XdgDataHome, "XDG_DATA_HOME"},
      {"HOME", std::nullopt, "relative", dir.path() / "user" / ".local" / "share" / "qel", HomeSource::UserHome,
       "HOME"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const HomeVariables env(row.qel_home, row.xdg_data_home, user);
    const HomeLocation location = locate_home();
    EXPECT_EQ(location.path, row.path);
    EXPECT_EQ(location.source, row.source);
    EXPECT_EQ(to_string(location.source), row.source_text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
  const HomeVariables none(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(fatal_stop([] { (void)locate_home(); }).first,
            "QEL_HOME, XDG_DATA_HOME or HOME must be set to find the qel home directory");
}

TEST(HomeProblem, SaysWhatKeepsTheHomeFromBeingReadAndCreatesNothing) {
  TempDir dir;
  write_text(dir.path() / "file", "");
  const std::string at = path_to_text(dir.path());
  const struct {
    const char* name;
    HomeLocation location;
    std::optional<std::string> problem;
    bool missing;
  } cases[] = {
      {"a directory", {dir.path(), HomeSource::QelHome}, std::nullopt, false},
      {"nothing there",
       {dir.path() / "qel", HomeSource::UserHome},
       "the home " + at +
           "/qel (from HOME) does not exist: nothing has been kept there yet, or HOME names another "
           "directory than meant",
       true},
      {"a file",
       {dir.path() / "file", HomeSource::QelHome},
       "the home " + at + "/file (from QEL_HOME) is not a directory",
       false},
      {"under a file",
       {dir.path() / "file" / "qel", HomeSource::QelHome},
       "the home " + at + "/file/qel (from QEL_HOME) cannot be made or read: Not a directory",
       false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto problem = home_problem(row.location);
    EXPECT_EQ(problem ? std::optional(problem->text) : std::nullopt, row.problem);
    EXPECT_EQ(problem && problem->missing, row.missing);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

// The messages are fixed words, ": " and the system's reason, which a host
// may match; where the stop happened comes apart from them.
TEST(HomeDir, DirectoriesThatCannotBeCreatedStopWithTheirMessage) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  write_text(file, "");
  const std::string inside_file = path_to_text(file / "home");
  struct Case {
    const char* name;
    std::optional<std::string> qel_home;
    std::optional<std::string> home;
    std::function<void()> call;
    std::string message;
    std::string path;
  };
  const std::string home = path_to_text(file);
  const Case kCases[] = {
      {"QEL_HOME", inside_file, std::nullopt, [] { (void)home_dir(); },
       "Failed to create QEL_HOME directory: Not a directory", inside_file},
      {"default home", std::nullopt, inside_file, [] { (void)home_dir(); },
       "Failed to create qel home directory: Not a directory", inside_file + "/.local/share/qel"},
      {"owlery", home, std::nullopt, [] { (void)owlery_dir(); }, "Failed to create owlery directory: Not a directory",
       home + "/owlery"},
      {"tracked root", home, std::nullopt, [] { (void)tracked_root(); },
       "Failed to create psyche directory: Not a directory", home + "/psyches/tracked"},
      {"seed path", home, std::nullopt, [] { (void)seed_path(); }, "Failed to create psyche directory: Not a directory",
       home + "/psyches/tracked"},
      {"owlery agent info", home, std::nullopt, [] { (void)owlery_agent_info_path("a1"); },
       "Failed to create owlery directory: Not a directory", home + "/owlery"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    const HomeVariables env(row.qel_home, std::nullopt, row.home);
    EXPECT_EQ(fatal_stop(row.call), std::pair(row.message, row.path));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

TEST(HomeLayout, PathsLieUnderTheHomeAndCreateOnlyTheStandingDirectories) {
  TempHome home;
  const fs::path& h = home.path();
  const fs::path tracked = h / "psyches" / "tracked";
  struct Case {
    const char* name;
    std::function<fs::path()> call;
    fs::path expected;
  };
  const Case kCases[] = {
      {"home_dir", home_dir, h},
      {"settings_path", settings_path, h / "settings.json"},
      {"owlery_dir", owlery_dir, h / "owlery"},
      {"tracked_root", tracked_root, tracked},
      {"seed_path", seed_path, tracked / "seed"},
      {"tracked_agent_dir", [] { return tracked_agent_dir("a1"); }, tracked / "agents" / "a1"},
      {"tracked_project_dir", [] { return tracked_project_dir("p1"); }, tracked / "projects" / "p1"},
      {"tracked_agent_info_path", [] { return tracked_agent_info_path("a1"); },
       tracked / "agents" / "a1" / "info.json"},
      {"owlery_agent_dir", [] { return owlery_agent_dir("a1"); }, h / "owlery" / "a1"},
      {"owlery_agent_info_path", [] { return owlery_agent_info_path("a1"); }, h / "owlery" / "a1" / "info.json"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.expected);
  }
  EXPECT_EQ(names_in(h), (std::vector<std::string>{"owlery", "psyches"}));
  EXPECT_TRUE(names_in(h / "owlery").empty());
  EXPECT_TRUE(names_in(tracked).empty());
}

TEST(HomeLayout, EachStandingDirectoryIsCreatedByItsOwnOperation) {
  struct Case {
    const char* name;
    std::function<fs::path()> call;
    std::vector<std::string> created;
  };
  const Case kCases[] = {
      {"settings_path", settings_path, {}},
      {"owlery_dir", owlery_dir, {"owlery"}},
      {"tracked_root", tracked_root, {"psyches"}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const ScopedEnv env("QEL_HOME", path_to_text(home));
    (void)row.call();
    ASSERT_TRUE(fs::is_directory(home));
    EXPECT_EQ(names_in(home), row.created);
  }
}

TEST(HomeLayout, EveryCallResolvesTheHomeAfresh) {
  TempDir first;
  TempDir second;
  {
    const ScopedEnv env("QEL_HOME", path_to_text(first.path()));
    EXPECT_EQ(tracked_root(), first.path() / "psyches" / "tracked");
  }
  const ScopedEnv env("QEL_HOME", path_to_text(second.path()));
  EXPECT_EQ(tracked_root(), second.path() / "psyches" / "tracked");
  EXPECT_TRUE(fs::is_directory(first.path() / "psyches" / "tracked"));
  EXPECT_TRUE(fs::is_directory(second.path() / "psyches" / "tracked"));
}

TEST(EntryExists, ReportsAnyEntryWithoutFollowingAFinalLink) {
  TempDir dir;
  write_text(dir.path() / "file", "");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_TRUE(platform::entry_exists(dir.path()));
  EXPECT_TRUE(platform::entry_exists(dir.path() / "file"));
  EXPECT_TRUE(platform::entry_exists(dir.path() / "dangling"));
  EXPECT_FALSE(platform::entry_exists(dir.path() / "missing"));
  EXPECT_FALSE(platform::entry_exists(dir.path() / "file" / "below"));
}

TEST(WriteAtomic, WritesBesideTheTargetThenRenamesOverIt) {
  TempHome home;
  const fs::path target = owlery_agent_info_path("a1");
  fs::create_directories(target.parent_path());
  for (const char* content : {"first", "second, replacing the first"}) {
    SCOPED_TRACE(content);
    EXPECT_FALSE(write_atomic(target, content));
    EXPECT_EQ(read_text(target), content);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"info.json"});
  }
}

TEST(WriteAtomic, ReplacesTheFileALinkLeadsToAndKeepsTheLink) {
  TempDir dir;
  write_text(dir.path() / "real" / "settings.json", "old");
  fs::create_directory_symlink("real", dir.path() / "linked");
  fs::create_symlink("linked/settings.json", dir.path() / "settings.json");
  EXPECT_FALSE(write_atomic(dir.path() / "settings.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "settings.json"));
  EXPECT_EQ(read_text(dir.path() / "real" / "settings.json"), "new");
  EXPECT_EQ(names_in(dir.path() / "real"), std::vector<std::string>{"settings.json"});

  // A dangling link gets the file it names.
  fs::create_symlink("real/made.json", dir.path() / "dangling");
  EXPECT_FALSE(write_atomic(dir.path() / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
  EXPECT_EQ(read_text(dir.path() / "real" / "made.json"), "made");
}

TEST(WriteAtomic, KeepsTheModeBitsOfTheFileItReplaces) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
    SCOPED_TRACE(static_cast<int>(mode));
    write_text(target, "old");
    fs::permissions(target, mode);
    EXPECT_FALSE(write_atomic(target, "new"));
    EXPECT_EQ(fs::status(target).permissions(), mode);
    EXPECT_EQ(read_text(target), "new");
  }
}

TEST(WriteAtomic, FailsWithoutTouchingTheTargetOrLeavingATemporaryFile) {
  TempDir dir;
  EXPECT_EQ(write_atomic(dir.path() / "missing" / "info.json", "x"), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names_in(dir.path()).empty());

  // A target that is a directory with content cannot be replaced by a file.
  write_text(dir.path() / "info.json" / "inside", "kept");
  EXPECT_EQ(write_atomic(dir.path() / "info.json", "x"), std::errc::is_a_directory);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"info.json"});
  EXPECT_EQ(read_text(dir.path() / "info.json" / "inside"), "kept");

  // A link that leads round in a circle names no file at all.
  fs::create_symlink("loop", dir.path() / "loop");
  EXPECT_EQ(write_atomic(dir.path() / "loop", "x"), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "loop"));
}

TEST(WriteAtomic, ANameThatIsNotUnicodeStillGetsItsFile) {
  TempDir dir;
  EXPECT_FALSE(write_atomic(dir.path() / "\xFF.json", "content"));
  EXPECT_EQ(read_text(dir.path() / "\xFF.json"), "content");
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(WriteAtomic, ConcurrentWritersNeverTearTheFileOrFail) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // Each writer's content is long enough that a torn or partial file shows.
  const auto content_of = [](int writer) {
    return std::string(4096 + static_cast<std::size_t>(writer), static_cast<char>('a' + writer));
  };
  write_text(target, content_of(0));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([&, writer] {
      for (int i = 0; i < 200; ++i) {
        if (write_atomic(target, content_of(writer))) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_text(target);
      const int writer = text.empty() ? -1 : text.front() - 'a';
      if (writer < 0 || writer > 3 || text != content_of(writer)) {
        ++failures;
        ADD_FAILURE() << "torn read of " << text.size() << " bytes";
        return;
      }
    }
  });
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace qel::test
