// What the home's background sync keeps on disk, in the bare repository's
// `qel-background/`: the agents whose commits wait for it (`queue/`, one
// empty file per agent, renamed "<id>.taken" while its sync runs, so that a
// commit made meanwhile notes the agent again; and `last-note`, rewritten
// at every note, for when the last was made), the lock the one running
// background sync holds (`lock`), and what its last run did
// (`status.json`). A run killed half-way leaves its "taken" entries, which
// the next run takes up again.
//
//   sync::note_waiting(seed, "tolvo");
//   if (!sync::background_running(seed)) start the process;
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform/file_lock.hpp"

namespace qel::sync {

// Notes that the agent's commits wait for the background sync, and when a
// commit was last noted.
void note_waiting(const std::filesystem::path& seed, std::string_view agent_id);

// How long ago a commit was last noted (of any agent); nothing when none
// was.
[[nodiscard]] std::optional<std::chrono::nanoseconds> since_last_note(const std::filesystem::path& seed);

// The agents whose commits wait, each once, sorted, with the time the
// longest-waiting one was noted (an RFC 3339 stamp).
struct Waiting {
  std::vector<std::string> agents;
  std::optional<std::string> since;
};
[[nodiscard]] Waiting waiting_agents(const std::filesystem::path& seed);

// Takes the agent's entry for a sync that starts now: an entry noted from
// here on is a new one. After the sync, done_with drops the taken entry (the
// sync brought the remote up to date), or still_waiting makes it a waiting
// one again (it did not).
void take_waiting(const std::filesystem::path& seed, std::string_view agent_id);
void done_with(const std::filesystem::path& seed, std::string_view agent_id);
void still_waiting(const std::filesystem::path& seed, std::string_view agent_id);
// Forgets the agent's waiting entry: a sync run elsewhere (qel sync) brought
// its commits to the remote. One a running background sync took stays its.
void no_longer_waiting(const std::filesystem::path& seed, std::string_view agent_id);
// Forgets every entry: nothing waits any more (sync was turned off).
void forget_waiting(const std::filesystem::path& seed);

// The lock of the running background sync, taken at once or not at all.
// Errors: std::errc::timed_out when another process holds it, or the
// system's.
[[nodiscard]] std::expected<platform::FileLock, std::error_code> lock_background(const std::filesystem::path& seed);
// Whether a background sync holds its lock now.
[[nodiscard]] bool background_running(const std::filesystem::path& seed);

// What a run of the background sync did.
struct BackgroundRun {
  std::string started;                  // stamp
  std::optional<std::string> finished;  // stamp; nothing while it runs (or when it was killed)
  std::uint32_t synced = 0;             // agents whose sync succeeded
  std::uint32_t failed = 0;             // agents whose sync failed
  friend bool operator==(const BackgroundRun&, const BackgroundRun&) = default;
};
// Stores the run (status.json, replaced whole); a failed write is dropped.
void save_run(const std::filesystem::path& seed, const BackgroundRun& run);
// The last run stored; nothing when none was, or it cannot be read.
[[nodiscard]] std::optional<BackgroundRun> last_run(const std::filesystem::path& seed);

}  // namespace qel::sync
