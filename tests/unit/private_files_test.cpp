// The files that can hold a credential (settings.json with the remote URL,
// its backup, the tracked repository's configuration with origin's URL) and
// the home the library makes are readable by their owner only, whatever the
// umask.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/platform/text.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {
namespace {

using platform::path_to_text;

// This process's umask, set to `mask` until released.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// The permission bits of `path`, as "0600".
std::string mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "<missing>";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

void set_mode(const fs::path& path, fs::perms mode) { fs::permissions(path, mode, fs::perm_options::replace); }

constexpr auto kGroupAndOthersRead =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// "022" for a umask of 022.
std::string mode_of_mask(mode_t mask) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mask));
  return text;
}

class PrivateFiles : public ::testing::TestWithParam<mode_t> {
 protected:
  ScopedUmask umask_{GetParam()};
};

std::string umask_name(const ::testing::TestParamInfo<mode_t>& mask) { return "umask" + mode_of_mask(mask.param); }

// A umask of 000 is what a user gets who wants every file shared.
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFiles, ::testing::Values(mode_t{022}, mode_t{077}, mode_t{000}), umask_name);

TEST_P(PrivateFiles, TheHomeTheLibraryMakesIsTheOwnersOnly) {
  const TempDir dir;
  const struct {
    const char* name;
    std::optional<std::string> qel_home;
    std::optional<std::string> xdg_data_home;
    fs::path made;
  } rows[] = {
      {"QEL_HOME", path_to_text(dir.path() / "q" / "home"), std::nullopt, dir.path() / "q" / "home"},
      {"XDG_DATA_HOME", std::nullopt, path_to_text(dir.path() / "data"), dir.path() / "data" / "qel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ScopedEnv qel_home("QEL_HOME", row.qel_home);
    const ScopedEnv data_home("XDG_DATA_HOME", row.xdg_data_home);
    EXPECT_EQ(home_dir(), row.made);
    EXPECT_EQ(mode_of(row.made), "0700");
    EXPECT_EQ(mode_of(row.made.parent_path()), "0700") << "a parent the library made";
  }
  // A home that exists keeps its mode: it is the user's.
  const fs::path existing = dir.path() / "existing";
  fs::create_directory(existing);
  set_mode(existing, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const ScopedEnv qel_home("QEL_HOME", path_to_text(existing));
  EXPECT_EQ(home_dir(), existing);
  EXPECT_EQ(mode_of(existing), "0750");
}

// The standing directories too, whatever the mode of the directory they
// are made in: nobody else can replace what the library reads there or
// write into the agents' worktrees.
TEST_P(PrivateFiles, TheStandingDirectoriesAreTheOwnersOnly) {
  const TempDir dir;
  set_mode(dir.path(), fs::perms::all);
  const fs::path home = dir.path() / "home";
  fs::create_directory(home);
  set_mode(home, fs::perms::all);
  const ScopedEnv qel_home("QEL_HOME", path_to_text(home));
  (void)owlery_dir();
  (void)tracked_root();
  for (const fs::path& made : {home / "owlery", home / "psyches", home / "psyches" / "tracked"}) {
    SCOPED_TRACE(path_to_text(made));
    EXPECT_EQ(mode_of(made), "0700");
  }
  EXPECT_EQ(mode_of(home), "0777") << "the user's own directory keeps its mode";
}

TEST_P(PrivateFiles, SettingsAndTheirBackupAreTheOwnersOnly) {
  const TempHome home;
  const fs::path settings = home.path() / "settings.json";
  const fs::path backup = home.path() / "settings.json.bak";
  const SyncSettings record{.state = SyncState::Enabled, .remote_url = "https://alice:TOKEN@host/x.git"};
  const struct {
    const char* name;
    std::optional<std::string> before;  // settings.json's content; none: no file
    std::optional<fs::perms> mode;      // its mode before the save
    const char* after;                  // settings.json's mode after the save
    const char* backup;                 // the backup's mode, "<missing>" when none is made
  } rows[] = {
      {"new", std::nullopt, std::nullopt, "0600", "<missing>"},
      {"readable by all", "{}", kGroupAndOthersRead, "0600", "<missing>"},
      {"the owner's only", "{}", fs::perms::owner_read | fs::perms::owner_write, "0600", "<missing>"},
      {"not an object, readable by all", "[1]", kGroupAndOthersRead, "0600", "0600"},
      {"not an object, read-only", "[1]", fs::perms::owner_read | fs::perms::group_read, "0400", "0400"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(settings);
    fs::remove(backup);
    if (row.before) write_text(settings, *row.before);
    if (row.mode) set_mode(settings, *row.mode);
    ASSERT_FALSE(save_sync_settings(record));
    EXPECT_EQ(load_sync_settings(), record);
    EXPECT_EQ(mode_of(settings), row.after);
    EXPECT_EQ(mode_of(backup), row.backup);
  }
  // A backup made earlier with a wider mode is replaced by a private one.
  write_text(backup, "old");
  set_mode(backup, kGroupAndOthersRead);
  set_mode(settings, fs::perms::owner_read | fs::perms::owner_write);
  write_text(settings, "[2]");
  ASSERT_FALSE(save_sync_settings(record));
  EXPECT_EQ(mode_of(backup), "0600");
  EXPECT_EQ(read_text(backup), "[2]");
}

TEST_P(PrivateFiles, TheTrackedRepositorysConfigurationIsTheOwnersOnly) {
  const TempHome home;
  const fs::path config = home.path() / "psyches" / "tracked" / "seed" / "config";
  ASSERT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = "https://alice:TOKEN@host/x.git"}));
  // Made, and wired to origin through a worktree (git rewrites the file).
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  EXPECT_EQ(git_ok(home.path() / "psyches" / "tracked" / "seed", {"config", "remote.origin.url"}),
            "https://alice:TOKEN@host/x.git");
  EXPECT_EQ(mode_of(config), "0600");
  // Repointed by the opt-in.
  ASSERT_TRUE(enable_sync("https://alice:OTHER@host/y.git"));
  EXPECT_EQ(mode_of(config), "0600");
  // Made readable by all, as an older version left it: mended by the next
  // use, and by the opt-in, before either writes a URL there.
  set_mode(config, kGroupAndOthersRead);
  ASSERT_TRUE(ensure_agent_worktree("tolvo"));
  EXPECT_EQ(mode_of(config), "0600");
  set_mode(config, kGroupAndOthersRead);
  ASSERT_TRUE(enable_sync("https://alice:THIRD@host/z.git"));
  EXPECT_EQ(mode_of(config), "0600");
}

}  // namespace
}  // namespace qel::test
