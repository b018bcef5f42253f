#include "common/tracked/payload_guard.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/home/layout.hpp"
#include "common/home/secret_guard_json.hpp"
#include "common/home/sync_settings_json.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "common/secrets/secret_scan.hpp"
#include "common/tracked/kind.hpp"
#include "qel/secrets.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The branch a worktree has checked out, from its administrative HEAD
// ("ref: refs/heads/a-tolvo"); empty when HEAD names no branch.
std::string checked_out_branch(const LinkedWorktree& worktree) {
  constexpr std::string_view kRef = "ref: refs/heads/";
  const auto head = platform::read_file(worktree.admin / "HEAD");
  if (!head) return {};
  std::string_view line = *head;
  line = platform::take_line(line);
  if (!line.starts_with(kRef)) return {};
  return std::string(platform::trim(line.substr(kRef.size())));
}

// What the guard scans against: nothing when it does not run for this
// commit.
struct Guard {
  SecretGuardSettings settings;
  std::string agent;  // whose allowed paths apply; empty when the branch is no agent's
};

std::optional<Guard> active_guard(const LinkedWorktree& worktree) {
  const auto text = platform::read_file(layout::settings_file());
  if (!text || sync_settings_from_text(*text).state != SyncState::Enabled) return std::nullopt;
  SecretGuardSettings settings = secret_guard_from_text(*text).settings;
  if (!settings.enabled) return std::nullopt;
  const std::string branch = checked_out_branch(worktree);
  const std::string agent_prefix = branch_name(TrackedKind::Agent, "");
  if (branch.starts_with(branch_name(TrackedKind::Project, ""))) return std::nullopt;
  return Guard{std::move(settings), branch.starts_with(agent_prefix) ? branch.substr(agent_prefix.size()) : ""};
}

// How much of a file is read at a time: the file is scanned as it is read,
// never held whole (see SecretScan).
constexpr std::size_t kPiece = std::size_t{16} * 1024;

// The first secret of the regular file at `path`, named `shown`, unless the
// guard allows it there. A file that cannot be read is passed over: git's
// add reports what keeps it from reading the file.
std::optional<SecretFinding> first_secret(const Guard& guard, const fs::path& path, const std::string& shown) {
  if (allows_secret(guard.settings, guard.agent, shown)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  SecretScan scan(shown);
  std::array<char, kPiece> piece;
  while (file && !scan.found_any()) {
    file.read(piece.data(), piece.size());
    scan.add(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
  }
  auto found = scan.finish();
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// The first secret in the listed entry `file`: the file itself, or the
// files in a directory, in the order the directory gives them.
std::optional<SecretFinding> first_secret_in(const Guard& guard, const fs::path& worktree, const std::string& file) {
  const fs::path path = worktree / platform::path_from_text(file);
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (fs::is_regular_file(status)) return first_secret(guard, path, file);
  if (!fs::is_directory(status)) return std::nullopt;
  fs::recursive_directory_iterator entry(path, error);
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename() == ".git") {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_symlink(error) || !entry->is_regular_file(error)) continue;
    std::string below = platform::path_to_text(entry->path().lexically_relative(path));
    if (platform::kWindows) std::ranges::replace(below, '\\', '/');
    const std::string shown = std::string(file).append("/").append(below);
    if (auto found = first_secret(guard, entry->path(), shown)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, TrackedError> refuse_secrets(const LinkedWorktree& worktree,
                                                 const std::vector<std::string>& files) {
  const auto guard = active_guard(worktree);
  if (!guard) return {};
  for (const std::string& file : files) {
    if (auto found = first_secret_in(*guard, worktree.path, file)) {
      return std::unexpected(TrackedError::secret_found(*std::move(found)));
    }
  }
  return {};
}

}  // namespace qel
