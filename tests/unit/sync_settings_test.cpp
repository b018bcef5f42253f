/*
 * Tests how the sync record is kept as the "sync" member of settings.json in the home directory. A
 * load turns whatever it finds into a record and falls back to the defaults, while a save reads
 * the old file, puts the new "sync" among its other members and reports failures as an error code.
 * Tests write a file by hand, call load or save, and compare the record, the file's exact text,
 * the warnings and what lies beside the file. Each works in its own temporary home, which the
 * functions find through the environment.
 */
#include "qel/sync_settings.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/records/json_text.hpp"
#include "deep_json.hpp"
#include "support.hpp"
#include "workers.hpp"

namespace qel::test {
namespace {

// The UTF-8 form of U+FEFF. A file that begins with it counts as no JSON object here, both for a
// load and for a save.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Compared as the whole of stderr, final line break included. The same text is expected for a file
// that is an object but nested too deep.
constexpr std::string_view kKeptAsideWarning =
    "WARNING: settings.json was not a JSON object; kept its old content in settings.json.bak\n";

// The "sync" member that a save of `enabled_record()` writes, as it appears
// one level deep in the file.
constexpr std::string_view kEnabledMember = R"({
    "state": "enabled",
    "remote_url": "fake-remote.git",
    "last_prompted_ts": null,
    "remind_after_ts": null,
    "acked_ts": null,
    "consecutive_failures": 0,
    "recovered_aborts": 0,
    "last_failure_ts": null,
    "last_failure_reason": null,
    "next_retry_after_ts": null
  })";

// Sets two fields and leaves the rest at their defaults, which are written as null or 0.
// kEnabledMember spells out the same record, so the two must change together.
SyncSettings enabled_record() { return {.state = SyncState::Enabled, .remote_url = "fake-remote.git"}; }

// No field has its default value, so a member lost in writing or reading shows in a comparison.
// The failure count is the largest 32-bit unsigned number, and the reason holds a line break that
// JSON must escape.
SyncSettings full_record() {
  return {.state = SyncState::RemindLater,
          .remote_url = "git@example.org:me/agents.git",
          .last_prompted_ts = "2026-01-02T03:04:05Z",
          .remind_after_ts = "2026-01-03T03:04:05Z",
          .acked_ts = "2026-01-04T03:04:05Z",
          .consecutive_failures = 4294967295u,
          .recovered_aborts = 7,
          .last_failure_ts = "2026-01-05T03:04:05Z",
          .last_failure_reason = "nonzero: fatal: line one\nline two",
          .next_retry_after_ts = "2026-01-06T03:04:05Z"};
}

// A file that holds only the "sync" member of `enabled_record()`.
std::string sync_only_file() { return "{\n  \"sync\": " + std::string(kEnabledMember) + "\n}"; }

// A settings file `depth` levels deep whose "sync" holds state enabled.
std::string file_nested(std::size_t depth) { return object_nested(depth, R"("sync": {"state": "enabled"})"); }

// Describes a record in failure messages. Text is quoted and a missing value reads as absent, so
// an empty string can be told from none.
std::string debug(const SyncSettings& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("absent"); };
  return std::string(to_string(s.state)) + " url=" + opt(s.remote_url) + " prompted=" + opt(s.last_prompted_ts) +
         " remind=" + opt(s.remind_after_ts) + " acked=" + opt(s.acked_ts) +
         " failures=" + std::to_string(s.consecutive_failures) + " aborts=" + std::to_string(s.recovered_aborts) +
         " failure_ts=" + opt(s.last_failure_ts) + " reason=" + opt(s.last_failure_reason) +
         " next=" + opt(s.next_retry_after_ts);
}

TEST(SyncState, TextsRoundTripAndOthersAreRejected) {
  const std::pair<SyncState, std::string_view> rows[] = {{SyncState::Unset, "unset"},
                                                         {SyncState::Enabled, "enabled"},
                                                         {SyncState::Declined, "declined"},
                                                         {SyncState::RemindLater, "remind-later"},
                                                         {SyncState::Failing, "failing"}};
  for (const auto& [state, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_string(state), text);
    EXPECT_EQ(parse_sync_state(text), state);
  }
  // Parsing takes the exact text only: a capital, an underscore for the hyphen, an empty text or a
  // leading space is enough to be rejected.
  for (std::string_view other : {"Enabled", "remind_later", "", " enabled"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(parse_sync_state(other), std::nullopt);
  }
}

TEST(SyncSettingsSave, WritesTheExactIndentedFileWithoutFinalLineBreak) {
  TempHome home;
  ASSERT_FALSE(save_sync_settings(enabled_record()));
  // Fields without a value are written as null and not left out, and the members keep this order.
  EXPECT_EQ(read_text(home.path() / "settings.json"), R"({
  "sync": {
    "state": "enabled",
    "remote_url": "fake-remote.git",
    "last_prompted_ts": null,
    "remind_after_ts": null,
    "acked_ts": null,
    "consecutive_failures": 0,
    "recovered_aborts": 0,
    "last_failure_ts": null,
    "last_failure_reason": null,
    "next_retry_after_ts": null
  }
})");
}

TEST(SyncSettingsSave, CreatesAMissingHomeDirectory) {
  TempDir base;
  // Two levels are missing, so creating the last directory alone would not be enough.
  const fs::path home = base.path() / "not" / "yet";
  ScopedEnv env("QEL_HOME", home.string());
  ASSERT_FALSE(save_sync_settings(enabled_record()));
  EXPECT_EQ(read_text(home / "settings.json"), sync_only_file());
}

// A record is taken whole or not at all: with state "enabled" and a remote_url of 5, the state is
// dropped too. Null is accepted for the URL but not for the state or a counter, and a member that
// is not there just keeps its default.
TEST(SyncSettingsLoad, FallsBackToTheDefaultRecordOnAnyProblem) {
  struct Row {
    const char* name;
    std::optional<std::string> file;  // nothing: no settings file
    SyncSettings expected;
  };
  const SyncSettings enabled_only{.state = SyncState::Enabled};
  // Counters must be whole numbers from 0 to 4294967295: 4294967296 is one too many, and 1.0 is
  // refused because it is written as a fraction. An unknown key does no harm.
  const Row rows[] = {
      {"missing file", std::nullopt, {}},
      {"empty file", "", {}},
      {"only whitespace", " \n\t ", {}},
      {"not JSON", R"({"sync": {"state": "enabled"})", {}},
      {"byte-order mark", std::string(kBom) + R"({"sync": {"state": "enabled"}})", {}},
      {"array", R"([{"sync": {"state": "enabled"}}])", {}},
      {"number", "42", {}},
      {"no sync member", R"({"other": {"state": "enabled"}})", {}},
      {"sync is text", R"({"sync": "enabled"})", {}},
      {"sync is a number", R"({"sync": 1})", {}},
      {"sync is a boolean", R"({"sync": true})", {}},
      {"sync is null", R"({"sync": null})", {}},
      {"only state", R"({"sync": {"state": "enabled"}})", enabled_only},
      {"empty record", R"({"sync": {}})", {}},
      {"state capitalised", R"({"sync": {"state": "Enabled", "remote_url": "r"}})", {}},
      {"state null", R"({"sync": {"state": null, "remote_url": "r"}})", {}},
      {"state a number", R"({"sync": {"state": 1, "remote_url": "r"}})", {}},
      {"remote_url null", R"({"sync": {"state": "enabled", "remote_url": null}})", enabled_only},
      {"remote_url a number", R"({"sync": {"state": "enabled", "remote_url": 5}})", {}},
      {"timestamp an object", R"({"sync": {"state": "enabled", "acked_ts": {}}})", {}},
      {"counter negative", R"({"sync": {"state": "enabled", "consecutive_failures": -1}})", {}},
      {"counter fractional", R"({"sync": {"state": "enabled", "consecutive_failures": 1.0}})", {}},
      {"counter too large", R"({"sync": {"state": "enabled", "recovered_aborts": 4294967296}})", {}},
      {"counter null", R"({"sync": {"state": "enabled", "recovered_aborts": null}})", {}},
      {"counter text", R"({"sync": {"state": "enabled", "recovered_aborts": "1"}})", {}},
      {"counter at its maximum",
       R"({"sync": {"state": "enabled", "recovered_aborts": 4294967295}})",
       {.state = SyncState::Enabled, .recovered_aborts = 4294967295u}},
      {"unknown key ignored", R"({"sync": {"state": "declined", "colour": 3}})", {.state = SyncState::Declined}},
      {"escaped Windows path",
       R"({"sync": {"remote_url": "C:\\repos\\remote.git"}})",
       {.remote_url = R"(C:\repos\remote.git)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    if (row.file) write_text(home.path() / "settings.json", *row.file);
    // A load has no way to report a problem: a missing, broken or refused file gives the same
    // default record as an empty one.
    const SyncSettings loaded = load_sync_settings();
    EXPECT_EQ(loaded, row.expected) << debug(loaded);
  }
}

TEST(SyncSettingsLoad, ReadsBackEveryMemberThatWasSaved) {
  TempHome home;
  ASSERT_FALSE(save_sync_settings(full_record()));
  const SyncSettings loaded = load_sync_settings();
  EXPECT_EQ(loaded, full_record()) << debug(loaded);
}

TEST(SyncSettingsSave, KeepsOtherMembersAndReplacesOrAppendsSync) {
  struct Row {
    const char* name;
    std::optional<std::string> before;  // nothing: no settings file
    std::string after;
  };
  const std::string sync = std::string(kEnabledMember);
  // An existing "sync" is replaced where it stands, between "x" and "y"; a missing one goes to the
  // end. The other members keep their order and values, but the whole file is laid out anew with
  // two spaces per level.
  const Row rows[] = {
      {"no file", std::nullopt, sync_only_file()},
      {"empty file", "", sync_only_file()},
      {"whitespace", "\n  \n", sync_only_file()},
      {"empty object", "{}", sync_only_file()},
      {"sync between two members", R"({"x": 1, "sync": {"state": "declined"}, "y": [true, "a/ü"]})",
       "{\n  \"x\": 1,\n  \"sync\": " + sync + ",\n  \"y\": [\n    true,\n    \"a/ü\"\n  ]\n}"},
      {"sync missing", R"({"b": {"c": null}, "a": "z"})",
       "{\n  \"b\": {\n    \"c\": null\n  },\n  \"a\": \"z\",\n  \"sync\": " + sync + "\n}"},
      {"extra key inside sync dropped", R"({"sync": {"state": "enabled", "colour": 3}})", sync_only_file()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    if (row.before) write_text(home.path() / "settings.json", *row.before);
    testing::internal::CaptureStderr();
    ASSERT_FALSE(save_sync_settings(enabled_record()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_text(home.path() / "settings.json"), row.after);
    // An empty or blank file holds nothing worth keeping, so it is replaced without a copy and
    // without a warning, unlike content that is not an object.
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak"));
  }
}

// On a stack as small as a Windows program's: nesting too deep to read must
// not exhaust it on the way.
TEST(SyncSettingsSave, KeepsAFileThatWasNotAnObjectOrTooDeepBesideItAndWarns) {
  // The "byte-order mark" row holds a member besides "sync", which the new file does not take
  // over: what cannot be read as an object is kept in the copy alone. The depth row is one level
  // past the bound that a later test shows to be still accepted.
  const struct {
    const char* name;
    std::string before;
  } rows[] = {
      {"typo", R"({"sync": {"state": "enabled"},})"},
      {"byte-order mark", std::string(kBom) + R"({"keep": 1, "sync": {}})"},
      {"array", R"(["a", "b"])"},
      {"number", "3.5"},
      {"one level deeper than the bound", file_nested(kMaxJsonDepth + 1)},
      {"deep enough to overflow the stack when read", file_nested(kVeryDeep)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    write_text(home.path() / "settings.json", row.before);
    // Both the load and the save read the old file, so both run on the small stack. The files are
    // compared afterwards on the ordinary one.
    run_with_stack(kWindowsStack, [] {
      EXPECT_EQ(load_sync_settings(), SyncSettings{});
      testing::internal::CaptureStderr();
      EXPECT_FALSE(save_sync_settings(enabled_record()));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), kKeptAsideWarning);
    });
    // The copy is the old content byte for byte, so the user can mend a typo and put it back.
    EXPECT_EQ(read_text(home.path() / "settings.json.bak"), row.before);
    EXPECT_EQ(read_text(home.path() / "settings.json"), sync_only_file());
  }
}

TEST(SyncSettingsSave, LeavesTheFileAloneWhenItsOldContentCannotBeKept) {
  TempHome home;
  write_text(home.path() / "settings.json", "[1]");
  // A directory under the copy's name blocks the copy. The save has to make the copy before it
  // replaces the file, and to stop when that fails, or the old content would be lost.
  fs::create_directory(home.path() / "settings.json.bak");
  const std::error_code error = save_sync_settings(enabled_record());
  EXPECT_EQ(error, std::errc::is_a_directory) << error.message();
  EXPECT_EQ(read_text(home.path() / "settings.json"), "[1]");
}

TEST(SyncSettingsSave, ReturnsTheErrorOfTheFinalWrite) {
  TempHome home;
  // A file cannot take the place of a directory; the caller gets that error and the directory
  // stays.
  fs::create_directory(home.path() / "settings.json");
  const std::error_code error = save_sync_settings(enabled_record());
  EXPECT_EQ(error, std::errc::is_a_directory) << error.message();
  EXPECT_TRUE(fs::is_directory(home.path() / "settings.json"));
}

// Binds a Unix socket at `path`: an entry that exists and that no one can
// open and read, but that a rename can replace.
void bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The address holds the path in an array of fixed size. Strictly less leaves room for the
  // closing zero byte, which the zeroed struct supplies because copy() writes none.
  ASSERT_LT(text.size(), sizeof address.sun_path);
  text.copy(address.sun_path, text.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Here a save differs from a load: the load quietly gives the defaults, but the save must refuse,
// as it cannot tell which members it would destroy.
TEST(SyncSettingsSave, NeverReplacesAFileThatExistsButCannotBeRead) {
  // Its content is unknown, so a save must not replace it with "sync" alone.
  const struct {
    // `make` puts the unreadable entry at the path, and `error` is what opening it gives: a socket
    // cannot be opened as a file, and a link to its own name never ends.
    std::string name;
    void (*make)(const fs::path&);
    std::errc error;
  } cases[] = {
      // Only the refusal stops this save: the rename would replace a socket.
      {"a socket", bind_socket, std::errc::no_such_device_or_address},
      {"a link that leads round in a circle",
       [](const fs::path& path) { fs::create_symlink(path.filename(), path); },
       std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path file = home.path() / "settings.json";
    row.make(file);
    // Looks at the entry itself. Following the circular link would fail instead of telling that it
    // is a link.
    const fs::file_type made = fs::symlink_status(file).type();
    const std::error_code error = save_sync_settings(enabled_record());
    EXPECT_EQ(error, row.error) << error.message();
    EXPECT_EQ(fs::symlink_status(file).type(), made);
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
  }
}

TEST(SyncSettingsSave, ProcessesSavingAtOnceNeverTearTheFileOrDropOtherMembers) {
  TempHome home;
  const fs::path file = home.path() / "settings.json";
  write_text(file, R"({"theme": {"name": "dark"}, "sync": {"state": "enabled"}})");
  // Both are shared between the reader thread and this one, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  // Reads the file over and over while the workers save. A save that wrote in place would sooner
  // or later show it half a document, and one that lost the other members would show it no theme.
  std::thread reader([&] {
    while (!done) {
      // Without exceptions a torn file gives a discarded value that can be counted; an exception
      // leaving the thread would end the whole test program.
      const auto document = nlohmann::json::parse(read_text(file), nullptr, /*allow_exceptions=*/false);
      if (document.is_discarded() || document.value("theme", nlohmann::json()) != nlohmann::json{{"name", "dark"}}) {
        ++bad_reads;
      }
    }
  });
  // Six processes save 60 times each, 360 saves in all, each of them reading and replacing the
  // same file.
  const auto runs = run_workers({{"save", "60", "p1"},
                                 {"save", "60", "p2"},
                                 {"save", "60", "p3"},
                                 {"save", "60", "p4"},
                                 {"save", "60", "p5"},
                                 {"save", "60", "p6"}});
  // The reader is stopped and joined before the first ASSERT: returning from the test with the
  // thread still running would end the program.
  done = true;
  reader.join();
  ASSERT_EQ(runs.size(), 6u);
  for (const WorkerRun& run : runs) EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(bad_reads, 0);
  const SyncSettings last = load_sync_settings();
  EXPECT_EQ(last.state, SyncState::Enabled);
  // Which process saves last is open, but its last save is its sixtieth, number 59 when counted
  // from 0.
  EXPECT_TRUE(last.remote_url && last.remote_url->ends_with("-59")) << debug(last);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.path())) ++entries;
  // The one entry is settings.json itself, so no copy was set aside either: no save took the file
  // for broken.
  EXPECT_EQ(entries, 1u);
}

TEST(SyncSettingsSave, EscapesOnlyWhatJsonRequires) {
  TempHome home;
  // A raw string, so the backslashes and quotes are part of the URL as they stand.
  SyncSettings record{.state = SyncState::Enabled, .remote_url = R"(C:\Users\ä\"r"/remote.git)"};
  record.last_failure_reason = "nonzero: a\nb\tc";
  ASSERT_FALSE(save_sync_settings(record));
  const std::string text = read_text(home.path() / "settings.json");
  // Each backslash is doubled and each quote gets one before it, so the pair \" becomes \\\". The
  // letter ä and the slash stay as they are.
  EXPECT_NE(text.find(R"("remote_url": "C:\\Users\\ä\\\"r\"/remote.git")"), std::string::npos) << text;
  // In this raw string \n and \t are two characters each: the escapes as they stand in the file,
  // not the break and the tab themselves.
  EXPECT_NE(text.find(R"("last_failure_reason": "nonzero: a\nb\tc")"), std::string::npos) << text;
  EXPECT_EQ(load_sync_settings(), record);
}

TEST(SyncSettingsLoad, AFileAtTheDepthBoundLoadsAndASaveKeepsItsMembers) {
  TempHome home;
  // Exactly at the bound, so the file is still read as an object; one level more and the save
  // would set it aside.
  write_text(home.path() / "settings.json", file_nested(kMaxJsonDepth));
  run_with_stack(kWindowsStack, [] {
    EXPECT_EQ(load_sync_settings(), SyncSettings{.state = SyncState::Enabled});
    EXPECT_FALSE(save_sync_settings(enabled_record()));
  });
  const auto saved = nlohmann::ordered_json::parse(read_text(home.path() / "settings.json"));
  // The outer object takes one of the levels, which leaves the bound minus one for the value of
  // "other".
  EXPECT_EQ(saved.at("other"), nlohmann::ordered_json::parse(nested_json(kMaxJsonDepth - 1)));
  EXPECT_EQ(load_sync_settings(), enabled_record());
  EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak"));
}

}  // namespace
}  // namespace qel::test
