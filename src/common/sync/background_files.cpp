#include "common/sync/background_files.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"

namespace qel::sync {

namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTaken = ".taken";

fs::path background_directory(const fs::path& seed) { return seed / "qel-background"; }
fs::path queue_directory(const fs::path& seed) { return background_directory(seed) / "queue"; }
fs::path entry(const fs::path& seed, std::string_view agent_id, std::string_view suffix = "") {
  return queue_directory(seed) / platform::path_from_text(std::string(agent_id) + std::string(suffix));
}
fs::path status_file(const fs::path& seed) { return background_directory(seed) / "status.json"; }
fs::path last_note_file(const fs::path& seed) { return background_directory(seed) / "last-note"; }

std::string stamp_of(fs::file_time_type time) {
  return format_stamp(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time)));
}

}  // namespace

void note_waiting(const fs::path& seed, std::string_view agent_id) {
  if (platform::create_private_directories(queue_directory(seed))) return;
  // A new file, or one that is there already: either way the agent waits,
  // and since the first note.
  (void)platform::write_new_file(entry(seed, agent_id), "", std::nullopt);
  (void)write_atomic(last_note_file(seed), "");
}

std::optional<std::chrono::nanoseconds> since_last_note(const fs::path& seed) {
  std::error_code error;
  const auto noted = fs::last_write_time(last_note_file(seed), error);
  if (error) return std::nullopt;
  return fs::file_time_type::clock::now() - noted;
}

Waiting waiting_agents(const fs::path& seed) {
  std::set<std::string> agents;
  std::optional<fs::file_time_type> oldest;
  std::error_code error;
  for (fs::directory_iterator it(queue_directory(seed), error), end; !error && it != end; it.increment(error)) {
    const auto name = platform::path_to_unicode(it->path().filename());
    if (!name) continue;
    const std::string_view id = name->ends_with(kTaken)
                                    ? std::string_view(*name).substr(0, name->size() - kTaken.size())
                                    : std::string_view(*name);
    agents.emplace(id);
    std::error_code unreadable;
    const auto noted = fs::last_write_time(it->path(), unreadable);
    if (!unreadable && (!oldest || noted < *oldest)) oldest = noted;
  }
  Waiting waiting{.agents = {agents.begin(), agents.end()}};
  if (oldest) waiting.since = stamp_of(*oldest);
  return waiting;
}

void take_waiting(const fs::path& seed, std::string_view agent_id) {
  std::error_code ignored;
  if (platform::entry_exists(entry(seed, agent_id)))
    fs::rename(entry(seed, agent_id), entry(seed, agent_id, kTaken), ignored);
}

void done_with(const fs::path& seed, std::string_view agent_id) {
  std::error_code ignored;
  fs::remove(entry(seed, agent_id, kTaken), ignored);
}

void still_waiting(const fs::path& seed, std::string_view agent_id) {
  std::error_code ignored;
  // A note made meanwhile is newer; it stays.
  if (platform::entry_exists(entry(seed, agent_id))) {
    done_with(seed, agent_id);
  } else {
    fs::rename(entry(seed, agent_id, kTaken), entry(seed, agent_id), ignored);
  }
}

void no_longer_waiting(const fs::path& seed, std::string_view agent_id) {
  std::error_code ignored;
  fs::remove(entry(seed, agent_id), ignored);
}

void forget_waiting(const fs::path& seed) {
  for (const std::string& agent : waiting_agents(seed).agents) {
    take_waiting(seed, agent);
    done_with(seed, agent);
  }
}

std::expected<platform::FileLock, std::error_code> lock_background(const fs::path& seed) {
  if (const std::error_code error = platform::create_private_directories(background_directory(seed))) {
    return std::unexpected(error);
  }
  return platform::FileLock::acquire(background_directory(seed) / "lock", std::chrono::milliseconds(0));
}

bool background_running(const fs::path& seed) {
  auto lock = lock_background(seed);
  return !lock && lock.error() == std::errc::timed_out;
}

void save_run(const fs::path& seed, const BackgroundRun& run) {
  nlohmann::ordered_json json{{"started", run.started},
                              {"finished", run.finished ? nlohmann::ordered_json(*run.finished) : nullptr},
                              {"synced", run.synced},
                              {"failed", run.failed}};
  (void)write_atomic(status_file(seed), json.dump(2));
}

std::optional<BackgroundRun> last_run(const fs::path& seed) {
  const auto text = platform::read_file(status_file(seed));
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto started = json.find("started");
  const auto finished = json.find("finished");
  const auto synced = json.find("synced");
  const auto failed = json.find("failed");
  if (started == json.end() || !started->is_string() || finished == json.end() ||
      !(finished->is_string() || finished->is_null()) || synced == json.end() || !synced->is_number_unsigned() ||
      failed == json.end() || !failed->is_number_unsigned()) {
    return std::nullopt;
  }
  BackgroundRun run{.started = started->get<std::string>(),
                    .synced = synced->get<std::uint32_t>(),
                    .failed = failed->get<std::uint32_t>()};
  if (finished->is_string()) run.finished = finished->get<std::string>();
  return run;
}

}  // namespace qel::sync
