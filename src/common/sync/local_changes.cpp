#include "common/sync/local_changes.hpp"

#include <algorithm>
#include <set>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/worktree_git.hpp"

namespace qel::sync {

namespace fs = std::filesystem;
namespace {

// Where moved files wait: "paths" lists them (each path ends with a NUL),
// and the n-th of the list waits as the file named n.
constexpr std::string_view kAsideDirectory = "qel-set-aside";
constexpr std::string_view kManifest = "paths";

fs::path aside_directory(const LinkedWorktree& worktree) { return worktree.admin / kAsideDirectory; }

// The paths of a `diff --name-status -z` listing: a status, a NUL, the
// path, a NUL, for each.
std::set<std::string> changed_paths(std::string_view listing) {
  std::set<std::string> paths;
  while (!listing.empty()) {
    (void)platform::take_line(listing, '\0');
    if (listing.empty()) break;
    paths.emplace(platform::take_line(listing, '\0'));
  }
  return paths;
}

// The text after the first `fields` space-separated fields of `entry`.
std::string_view after_fields(std::string_view entry, int fields) {
  for (int field = 0; field < fields && !entry.empty(); ++field) {
    const std::size_t space = entry.find(' ');
    entry.remove_prefix(space == std::string_view::npos ? entry.size() : space + 1);
  }
  return entry;
}

// Whether `path` is `changed`, lies below a path in it, or above one: a
// switch to the other commit writes or removes something there.
bool in_the_way(const std::set<std::string>& changed, const std::string& path) {
  if (changed.contains(path)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (changed.contains(path.substr(0, slash))) return true;
  }
  const std::string below = path + "/";
  const auto next = changed.lower_bound(below);
  return next != changed.end() && next->starts_with(below);
}

// The entries of `status --porcelain=v2 -z` as changes: "1 XY ..." (eight
// fields, then the path), "u XY ..." (ten fields), "? path", "! path".
// Renamed entries ("2 ...", then the old path) do not occur: the status
// runs with --no-renames.
std::vector<LocalChange> local_changes(const fs::path& worktree, std::string_view status,
                                       const std::set<std::string>& changed) {
  std::vector<LocalChange> changes;
  while (!status.empty()) {
    const std::string_view entry = platform::take_line(status, '\0');
    if (entry.size() < 2) continue;
    std::string_view path;
    bool staged = false;
    switch (entry.front()) {
      case '1':
        path = after_fields(entry, 8);
        staged = entry.size() > 2 && entry[2] != '.';
        break;
      case 'u':
        path = after_fields(entry, 10);
        staged = true;
        break;
      case '?':
      case '!': path = entry.substr(2); break;
      default: continue;
    }
    std::string text(path);
    if (text.empty() || !in_the_way(changed, text)) continue;
    const bool deleted = !platform::entry_exists(worktree / platform::path_from_text(text));
    changes.push_back({std::move(text), deleted, staged});
  }
  return changes;
}

// The name a kept file takes when `taken` says its place is not free.
template <class Taken>
fs::path free_name(const fs::path& base, const Taken& taken) {
  fs::path name = base;
  name += ".local";
  for (int n = 2; taken(name); ++n) {
    name = base;
    name += ".local-" + std::to_string(n);
  }
  return name;
}

// Where a file of `path` goes when the path itself cannot take it.
fs::path local_copy(const fs::path& worktree, const std::string& path) {
  const auto taken = [](const fs::path& name) { return platform::entry_exists(name); };
  fs::path beside = free_name(worktree / platform::path_from_text(path), taken);
  std::error_code error;
  fs::create_directories(beside.parent_path(), error);
  if (!error && fs::is_directory(fs::symlink_status(beside.parent_path(), error))) return beside;
  std::string flat = path;
  std::ranges::replace(flat, '/', '_');
  return free_name(worktree / platform::path_from_text(flat), taken);
}

// Moves the waiting file `from` to `path` in the worktree, or beside it.
// Returns whether it left its waiting place.
bool move_back(const fs::path& from, const fs::path& worktree, const std::string& path) {
  const fs::path target = worktree / platform::path_from_text(path);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // A directory that took the path stays: renaming onto it would fail, or
  // (an empty one) drop it.
  if (!error && !fs::is_directory(fs::symlink_status(target, error))) {
    fs::rename(from, target, error);
    if (!error) return true;
  }
  fs::rename(from, local_copy(worktree, path), error);
  return !error;
}

}  // namespace

std::expected<std::vector<LocalChange>, GitError> changes_in_the_way(const LinkedWorktree& worktree,
                                                                     std::string_view from, std::string_view to,
                                                                     std::chrono::nanoseconds limit) {
  auto diff = run_in_worktree(worktree.path, {"diff", "--name-status", "-z", "--no-renames", from, to}, limit);
  if (!diff) return std::unexpected(diff.error());
  const std::set<std::string> changed = changed_paths(*diff);
  if (changed.empty()) return std::vector<LocalChange>{};
  // Every untracked or ignored file on its own, so that only those in the
  // way move.
  auto status = run_in_worktree(
      worktree.path, {"status", "--porcelain=v2", "-z", "--untracked-files=all", "--ignored", "--no-renames"}, limit);
  if (!status) return std::unexpected(status.error());
  return local_changes(worktree.path, *status, changed);
}

std::expected<SetAside, std::error_code> SetAside::move_out(const LinkedWorktree& worktree,
                                                            std::vector<LocalChange> changes) {
  std::string manifest;
  std::vector<std::string> moving;
  for (const LocalChange& change : changes) {
    if (change.deleted) continue;
    manifest += change.path;
    manifest += '\0';
    moving.push_back(change.path);
  }
  SetAside aside(worktree, std::move(changes));
  if (moving.empty()) return aside;
  const fs::path dir = aside_directory(worktree);
  if (const std::error_code error = platform::create_new_directory(dir)) return std::unexpected(error);
  // Written down before anything moves: a run killed from here on leaves
  // the list, and the next one puts the files back.
  if (const std::error_code error = platform::write_new_file(dir / kManifest, manifest, std::nullopt)) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return std::unexpected(error);
  }
  for (std::size_t n = 0; n < moving.size(); ++n) {
    std::error_code error;
    fs::rename(worktree.path / platform::path_from_text(moving[n]), dir / std::to_string(n), error);
    if (error) {
      aside.put_back();
      return std::unexpected(error);
    }
  }
  return aside;
}

void SetAside::put_back() {
  const fs::path dir = aside_directory(worktree_);
  bool all_back = true;
  std::size_t n = 0;
  for (const LocalChange& change : changes_) {
    if (change.deleted) continue;
    const fs::path waiting = dir / std::to_string(n++);
    if (platform::entry_exists(waiting)) all_back = move_back(waiting, worktree_.path, change.path) && all_back;
  }
  for (const LocalChange& change : changes_) {
    const fs::path path = worktree_.path / platform::path_from_text(change.path);
    std::error_code error;
    if (change.deleted && !fs::is_directory(fs::symlink_status(path, error))) fs::remove(path, error);
  }
  // A file that could not move back keeps waiting, with the list, for the
  // next sync.
  std::error_code ignored;
  if (all_back) fs::remove_all(dir, ignored);
  changes_.clear();
}

bool has_leftovers(const LinkedWorktree& worktree) { return platform::entry_exists(aside_directory(worktree)); }

void put_back_leftovers(const LinkedWorktree& worktree) {
  if (!has_leftovers(worktree)) return;
  const fs::path dir = aside_directory(worktree);
  // A list cut short by a kill lost no file: nothing moves before it is
  // whole.
  const auto manifest = platform::read_file(dir / kManifest);
  std::vector<LocalChange> changes;
  std::string_view listed = manifest ? std::string_view(*manifest) : std::string_view();
  while (!listed.empty()) changes.push_back({std::string(platform::take_line(listed, '\0'))});
  SetAside(worktree, std::move(changes)).put_back();
}

}  // namespace qel::sync
