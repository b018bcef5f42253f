// The one-time seeding of an agent's info.json from the older owlery info
// file, run by the legacy layout migration for every agent it moves.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/git/stamp.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/records/agent_info_json.hpp"
#include "common/tracked/legacy.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

// The file's modification time, its fraction of a second cut off, as a
// stamp; nothing when the file (followed through links) cannot be examined.
std::optional<std::string> modification_stamp(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto system_time = std::chrono::file_clock::to_sys(modified);
  return format_stamp(std::chrono::floor<std::chrono::seconds>(system_time));
}

}  // namespace

bool seed_agent_info(std::string_view agent_id) {
  const fs::path target = tracked_agent_info_path(agent_id);
  if (platform::entry_exists(target)) return false;
  const fs::path legacy = owlery_agent_info_path(agent_id);
  const std::string started = modification_stamp(legacy).value_or(now_stamp());
  // A missing or unreadable file reads as empty text, which holds no history.
  std::vector<ProjectHistoryEntry> projects =
      legacy_project_history(platform::read_file(legacy).value_or(std::string()), started);
  std::optional<std::string> last_project;
  if (!projects.empty()) last_project = projects.front().name;
  const std::string machine = machine_name();
  const TrackedAgentInfo info{
      std::string(agent_id), started, machine, std::move(last_project), {{machine, started, started}},
      std::move(projects)};
  const auto text = to_json_text(info);
  return text && !write_atomic(target, *text);
}

}  // namespace qel
