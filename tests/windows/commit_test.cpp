// Payload commits on Windows, whose whole command line is limited to 32,767
// characters: a long message goes to git on standard input and arrives
// whole. The stand-in git.exe records the message its commit got, in a
// worktree linked to the home's tracked repository as `git worktree add`
// links one: its `.git` file names an administrative directory in the
// seed's worktrees, whose `gitdir` file names the worktree back.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "common/platform/text.hpp"
#include "qel/tracked.hpp"
#include "unit/tracked_support.hpp"
#include "windows/windows_support.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// The longest command line CreateProcessW accepts, in characters.
constexpr std::size_t kLongestCommandLine = 32767;

// `size` bytes of message text with what a command line would have to
// quote: blanks, quotes, backslashes before quotes and at line ends, line
// ends of both kinds and non-ASCII characters.
std::string message_of(std::size_t size) {
  constexpr std::string_view kPiece = "line \"quoted\\\" C:\\dir\\ tab\there caf\xC3\xA9 \xE2\x82\xAC\\\r\n";
  std::string message = "Subject of a long message\n\n";
  while (message.size() < size) message += kPiece;
  message.resize(size - kPiece.size());
  return message + std::string(kPiece);
}

TEST(WindowsCommit, MessagesReachGitWholeWithTheStampAfterThem) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"an ordinary message", "Update notes\n\nWith \"quotes\", a trailing backslash\\"},
      {"200 KiB", message_of(200 * 1024)},
  };
  const TempHome home;
  const fs::path& dir = home.path();
  const fs::path worktree = dir / "worktree";
  const fs::path admin = dir / "psyches" / "tracked" / "seed" / "worktrees" / "worktree";
  write_text(worktree / ".git", "gitdir: " + platform::path_to_text(admin) + "\n");
  write_text(admin / "gitdir", platform::path_to_text(worktree / ".git") + "\n");
  write_text(worktree / "notes.md", "payload");
  // Outside any repository, the stamp names the current directory whatever
  // git's queries answer, and in whatever time.
  fs::create_directory(dir / "elsewhere");
  const CurrentDir here(dir / "elsewhere");
  const ScopedEnv machine("COMPUTERNAME", "WINE-BOX");
  const StandInGit git;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path record = dir / "commit";
    fs::remove(record);
    const ScopedEnv recording("QEL_STAND_IN_COMMIT", platform::path_to_text(record));
    const auto committed = commit_in_worktree(worktree, {"notes.md"}, row.message, 20s);
    ASSERT_TRUE(committed) << debug_string(committed.error());
    // The stand-in's record: the length of its command line, then the message.
    const std::string recorded = read_text(record);
    const std::size_t split = recorded.find('\n');
    ASSERT_NE(split, std::string::npos) << recorded;
    // Windows refuses a longer line; Wine cuts it at the limit instead, so
    // the line must stay far below it.
    EXPECT_LT(std::stoul(recorded.substr(0, split)), kLongestCommandLine / 4);
    EXPECT_TRUE(recorded.substr(split + 1) == row.message + "\n\nMachine: WINE-BOX\nProject: elsewhere")
        << recorded.size() << " bytes recorded";
  }
  // The commits took the worktree's lock in its administrative directory.
  EXPECT_EQ(names_in(admin), (std::vector<std::string>{"gitdir", "qel.lock"}));
}

}  // namespace
}  // namespace qel::test
