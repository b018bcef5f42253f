// The one-time seeding of an agent's info.json from the older owlery info
// file, run by the legacy layout migration for every agent it moves.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/git/stamp.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/tracked/legacy.hpp"
#include "common/types/agent_info_json.hpp"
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

// The "project_history" array of the owlery info file, oldest form (a bare
// project name, seen at `seen`) and entry objects alike; every other element,
// and any content that cannot be used, contributes nothing.
std::vector<ProjectHistoryEntry> legacy_project_history(const fs::path& path, const std::string& seen) {
  const auto content = platform::read_file(path);
  if (!content) return {};
  const auto document = parse_json_unique_keys(*content);
  if (!document || !document->is_object()) return {};
  const auto history = document->find("project_history");
  if (history == document->end() || !history->is_array()) return {};
  std::vector<ProjectHistoryEntry> entries;
  for (const auto& element : *history) {
    if (element.is_string()) {
      entries.push_back({element.get<std::string>(), "", seen, seen});
    } else if (auto entry = read_project_history_entry(element)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace

bool seed_agent_info(std::string_view agent_id) {
  const fs::path target = tracked_agent_info_path(agent_id);
  if (entry_exists(target)) return false;
  const fs::path legacy = owlery_agent_info_path(agent_id);
  const std::string started = modification_stamp(legacy).value_or(now_stamp());
  std::vector<ProjectHistoryEntry> projects = legacy_project_history(legacy, started);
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
