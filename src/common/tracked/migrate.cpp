// The migration of agents kept in the older flat layout, where each agent's
// files lay side by side in the tracked root ("tolvo.log", "tolvo.md",
// "tolvo-memformat.xml"), into the agent's own worktree and branch. It runs
// at the end of every bootstrap, so the case with nothing to migrate costs
// two existence tests and one listing of the tracked root, and no git process.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/diagnostics.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/legacy.hpp"
#include "common/tracked/worktrees.hpp"
#include "qel/home.hpp"
#include "qel/tracked.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// The legacy files of an agent, in the order they are moved and committed:
// the suffix after the agent id in the tracked root, the name in the worktree.
struct LegacyFile {
  std::string_view suffix;
  std::string_view worktree_name;
};
constexpr std::array<LegacyFile, 3> kLegacyFiles{{
    {".log", "daemon.log"},
    {".md", "live_context.md"},
    {"-memformat.xml", "memformat.xml"},
}};

// The order in which a flat file's name gives up its suffix.
constexpr std::array<std::string_view, 3> kStemSuffixes{"-memformat.xml", ".log", ".md"};

// The tracked root's own entries, which never name an agent.
constexpr std::array<std::string_view, 3> kReservedStems{"seed", "agents", "projects"};

// Removes the ".git" that an older era made of the tracked root itself.
void remove_ghost(const fs::path& root) {
  const fs::path ghost = root / ".git";
  if (!platform::entry_exists(ghost)) return;
  std::error_code error;
  fs::remove_all(ghost, error);
  if (error) {
    diagnostics::warn("WARNING: failed to remove ghost tracked/.git/ at " + display_path(ghost) + ": " +
                      error.message() + " (continuing)");
  } else {
    diagnostics::notice("tracked: removed Phase 23-era ghost .git/ at " + display_path(ghost));
  }
}

// The agent that a tracked-root entry belongs to by its name: a regular file
// or a symbolic link named by a valid, unreserved id and a legacy suffix.
std::optional<std::string> agent_named_by(const fs::directory_entry& entry) {
  std::error_code error;
  const fs::file_type type = entry.symlink_status(error).type();
  if (error || (type != fs::file_type::regular && type != fs::file_type::symlink)) return std::nullopt;
  const auto name = platform::path_to_unicode(entry.path().filename());
  if (!name) return std::nullopt;
  for (const std::string_view suffix : kStemSuffixes) {
    if (!name->ends_with(suffix)) continue;
    const std::string_view stem = std::string_view(*name).substr(0, name->size() - suffix.size());
    if (std::ranges::find(kReservedStems, stem) != kReservedStems.end() || !is_valid_id(stem)) return std::nullopt;
    return std::string(stem);
  }
  return std::nullopt;
}

// The agents with flat files in the tracked root, sorted by their bytes.
std::expected<std::set<std::string>, TrackedError> scan_agents(const fs::path& root) {
  std::error_code error;
  fs::directory_iterator listing(root, error);
  if (error) return std::unexpected(TrackedError::io_error(error));
  std::set<std::string> agents;
  // An entry that cannot be read ends the listing (the iterator turns into
  // the end one); what was found up to there is still migrated.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (auto agent = agent_named_by(*listing)) agents.insert(std::move(*agent));
  }
  return agents;
}

struct SelectedFile {
  fs::path source;
  std::string_view worktree_name;
};

// The agent's legacy files that are regular files, in table order. Absent
// ones (dangling links included) are passed over silently; links and other
// kinds are reported and left where they are.
std::vector<SelectedFile> select_legacy_files(const fs::path& root, const std::string& agent) {
  std::vector<SelectedFile> selected;
  for (const LegacyFile& file : kLegacyFiles) {
    const fs::path source = root / platform::path_from_text(agent + std::string(file.suffix));
    std::error_code error;
    if (!fs::exists(source, error)) continue;
    const fs::file_status status = fs::symlink_status(source, error);
    const std::string shown = platform::path_to_text(source);
    if (error) {
      diagnostics::warn("WARNING: cannot stat legacy file " + shown + ": " + error.message());
    } else if (fs::is_symlink(status)) {
      diagnostics::warn("WARNING: skipping symlinked legacy file " + shown);
    } else if (fs::is_regular_file(status)) {
      selected.push_back({source, file.worktree_name});
    } else {
      diagnostics::warn("WARNING: skipping non-regular legacy file " + shown);
    }
  }
  return selected;
}

// Moves `source` over `target`, by a copy when the rename fails (another
// file system, say). False when the file stays in the legacy layout.
bool move_legacy_file(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::rename(source, target, error);
  if (!error) return true;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) {
    diagnostics::warn("WARNING: cannot migrate " + platform::path_to_text(source) +
                      ": rename failed and copy failed (" + error.message() + ")");
    return false;
  }
  fs::remove(source, error);
  if (error) {
    diagnostics::warn("WARNING: copied " + platform::path_to_text(source) + " to " + platform::path_to_text(target) +
                      " but could not remove legacy: " + error.message());
  }
  return true;
}

std::string commit_message(const std::string& agent, bool orphan_recovery) {
  std::string message = "migrate: " + agent + " \u2014 import legacy flat layout";
  if (orphan_recovery) message += " (orphan recovery)";
  return message;
}

// Moves one agent's flat files into its worktree, seeds its info record and
// commits them. True when the commit was made.
bool migrate_agent(const fs::path& seed, const fs::path& root, const std::string& agent, bool orphan_recovery) {
  const std::vector<SelectedFile> selected = select_legacy_files(root, agent);
  if (selected.empty()) return false;
  const auto worktree = agent_worktree_in(seed, agent);
  if (!worktree) {
    diagnostics::warn("WARNING: cannot create worktree for " + agent + ": " + to_string(worktree.error()) +
                      " (skipping migration for this agent)");
    return false;
  }
  std::vector<std::string> moved;
  for (const SelectedFile& file : selected) {
    if (move_legacy_file(file.source, *worktree / file.worktree_name)) moved.emplace_back(file.worktree_name);
  }
  if (moved.empty()) return false;
  // A record left by an earlier, uncommitted run is committed as well.
  if (seed_agent_info(agent) || platform::entry_exists(tracked_agent_info_path(agent))) moved.emplace_back("info.json");
  const auto committed = commit_in_worktree(*worktree, moved, commit_message(agent, orphan_recovery), 2000ms);
  if (!committed) {
    diagnostics::warn("WARNING: migration commit failed for " + agent + ": " + to_string(committed.error()) +
                      " (files moved on disk but not committed)");
    return false;
  }
  return true;
}

}  // namespace

std::expected<std::size_t, TrackedError> migrate_legacy_layout(const fs::path& seed, bool orphan_recovery) {
  const fs::path root = tracked_root();
  if (!platform::entry_exists(root)) return 0;
  remove_ghost(root);
  const auto agents = scan_agents(root);
  if (!agents) return std::unexpected(agents.error());
  std::size_t count = 0;
  for (const std::string& agent : *agents) {
    if (migrate_agent(seed, root, agent, orphan_recovery)) ++count;
  }
  if (count > 0) diagnostics::notice("migrated " + std::to_string(count) + " agents to forked layout");
  return count;
}

}  // namespace qel
