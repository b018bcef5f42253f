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
#include "common/tracked/payload_paths.hpp"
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

// The allowed paths of `agent` as where they lie in the worktree, so that
// they compare with the listed paths; one that lies outside allows nothing.
void resolve_allowed_paths(SecretGuardSettings& settings, const std::string& agent, const fs::path& worktree) {
  const auto paths = settings.allowed_paths.find(agent);
  if (paths == settings.allowed_paths.end()) return;
  std::vector<std::string> resolved;
  for (const std::string& allowed : paths->second) {
    if (auto where = path_in_worktree(worktree, allowed); where && *where != ".") resolved.push_back(*std::move(where));
  }
  paths->second = std::move(resolved);
}

std::optional<Guard> active_guard(const LinkedWorktree& worktree) {
  const auto text = platform::read_file(layout::settings_file());
  if (!text || sync_settings_from_text(*text).state != SyncState::Enabled) return std::nullopt;
  SecretGuardSettings settings = secret_guard_from_text(*text).settings;
  if (!settings.enabled) return std::nullopt;
  const std::string branch = checked_out_branch(worktree);
  const std::string agent_prefix = branch_name(TrackedKind::Agent, "");
  if (branch.starts_with(branch_name(TrackedKind::Project, ""))) return std::nullopt;
  std::string agent = branch.starts_with(agent_prefix) ? branch.substr(agent_prefix.size()) : "";
  resolve_allowed_paths(settings, agent, worktree.path);
  return Guard{std::move(settings), std::move(agent)};
}

// How much of a file is read at a time: the file is scanned as it is read,
// never held whole (see SecretScan).
constexpr std::size_t kPiece = std::size_t{16} * 1024;

// The first secret of the regular file at `path`, named `shown`, unless the
// guard allows it there. A file that cannot be read is passed over: git's
// add reports what keeps it from reading the file.
std::optional<SecretFinding> first_secret(const fs::path& path, const std::string& shown) {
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

// The first secret in `text`, a whole text that git stores or shows.
std::optional<SecretFinding> first_secret_of(std::string_view text, std::string_view shown) {
  auto found = find_secrets(text, shown);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// The first secret in the path `shown` of an entry or in what git stores
// of it: a file's content, a link's target. A finding in the path does not
// repeat the path, which would show the secret.
std::optional<SecretFinding> first_secret_of_entry(const Guard& guard, const fs::path& path, const std::string& shown,
                                                   fs::file_status status) {
  if (allows_secret(guard.settings, guard.agent, shown)) return std::nullopt;
  if (auto found = first_secret_of(shown, kPathName)) return found;
  if (fs::is_symlink(status)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::nullopt : first_secret_of(platform::path_to_text(target), shown);
  }
  return fs::is_regular_file(status) ? first_secret(path, shown) : std::nullopt;
}

// The first secret in the listed entry `file` (where it lies in the
// worktree): the entry itself, or the entries in a directory, in the order
// the directory gives them.
std::optional<SecretFinding> first_secret_in(const Guard& guard, const fs::path& worktree, const std::string& file) {
  const fs::path path = worktree / platform::path_from_text(file);
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (!fs::is_directory(status)) return first_secret_of_entry(guard, path, file, status);
  fs::recursive_directory_iterator entry(path, error);
  for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename() == ".git") {
      entry.disable_recursion_pending();
      continue;
    }
    const auto entry_status = entry->symlink_status(error);
    if (error || fs::is_directory(entry_status)) continue;
    std::string below = platform::path_to_text(entry->path().lexically_relative(path));
    if (platform::kWindows) std::ranges::replace(below, '\\', '/');
    const std::string shown = file == "." ? below : std::string(file).append("/").append(below);
    if (auto found = first_secret_of_entry(guard, entry->path(), shown, entry_status)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, TrackedError> refuse_secrets(const LinkedWorktree& worktree, const std::vector<std::string>& files,
                                                 std::string_view message) {
  const auto guard = active_guard(worktree);
  if (!guard) return {};
  if (auto found = first_secret_of(message, kMessageName)) {
    return std::unexpected(TrackedError::secret_found(*std::move(found)));
  }
  for (const std::string& file : files) {
    if (auto found = first_secret_in(*guard, worktree.path, file)) {
      return std::unexpected(TrackedError::secret_found(*std::move(found)));
    }
  }
  return {};
}

std::expected<std::vector<std::string>, TrackedError> listed_paths(const LinkedWorktree& worktree,
                                                                   const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    auto where = path_in_worktree(worktree.path, file);
    if (!where) return std::unexpected(where.error());
    paths.push_back(*std::move(where));
  }
  return paths;
}

}  // namespace qel
