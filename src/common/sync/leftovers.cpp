#include "common/sync/leftovers.hpp"

#include <algorithm>
#include <set>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel::sync {

namespace fs = std::filesystem;
namespace {

// Where moved files wait: "paths" lists them (each path ends with a NUL),
// and the n-th of the list waits as the file named n.
constexpr std::string_view kAsideDirectory = "qel-set-aside";
constexpr std::string_view kManifest = "paths";
// The record of older versions kept beside newer ones: their paths, each
// ending with a NUL.
constexpr std::string_view kKeptBeside = "qel-kept-beside";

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

// The paths of a list whose entries end with a NUL.
std::vector<std::string> listed(const fs::path& file) {
  const auto content = platform::read_file(file);
  std::vector<std::string> paths;
  std::string_view rest = content ? std::string_view(*content) : std::string_view();
  while (!rest.empty()) paths.emplace_back(platform::take_line(rest, '\0'));
  return paths;
}

// Whether the regular file at `path` holds what the file `waiting` holds.
bool same_content(const fs::path& path, const fs::path& waiting) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  const auto here = platform::read_file(path);
  const auto there = platform::read_file(waiting);
  return here && there && *here == *there;
}

// Moves the waiting file `from` back to `path` in the worktree, or beside
// it. Result: whether it left its waiting place, and where it went when not
// to its path.
struct Moved {
  bool done = false;
  std::optional<fs::path> beside;
};
Moved move_back(const fs::path& from, const fs::path& worktree, const std::string& path) {
  const fs::path target = worktree / platform::path_from_text(path);
  std::error_code error;
  if (same_content(target, from)) return {.done = fs::remove(from, error), .beside = std::nullopt};
  fs::create_directories(target.parent_path(), error);
  // Anything at the path is newer than the waiting file: it stays.
  if (!error && !platform::entry_exists(target)) {
    fs::rename(from, target, error);
    if (!error) return {.done = true, .beside = std::nullopt};
  }
  const fs::path beside = local_copy(worktree, path);
  fs::rename(from, beside, error);
  if (error) return {};
  return {.done = true, .beside = beside};
}

// Adds `paths` (relative to the worktree) to the record of files kept
// beside.
void record_kept(const LinkedWorktree& worktree, const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  std::string record;
  for (const std::string& path : listed(worktree.admin / kKeptBeside)) record += path + '\0';
  for (const fs::path& path : paths) {
    record += platform::path_to_text(path.lexically_relative(worktree.path));
    record += '\0';
  }
  const fs::path file = worktree.admin / kKeptBeside;
  fs::path temporary = file;
  temporary += ".new";
  if (!platform::write_file(temporary, record)) (void)platform::rename_durably(temporary, file);
}

}  // namespace

bool has_leftovers(const LinkedWorktree& worktree) { return platform::entry_exists(worktree.admin / kAsideDirectory); }

void put_back_leftovers(const LinkedWorktree& worktree) {
  if (!has_leftovers(worktree)) return;
  const fs::path dir = worktree.admin / kAsideDirectory;
  // A list cut short by a kill lost no file: nothing moved before it was
  // whole.
  const std::vector<std::string> paths = listed(dir / kManifest);
  bool all_back = true;
  std::vector<fs::path> beside;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    const fs::path waiting = dir / std::to_string(n);
    if (!platform::entry_exists(waiting)) continue;
    const Moved moved = move_back(waiting, worktree.path, paths[n]);
    all_back = all_back && moved.done;
    if (moved.beside) beside.push_back(*moved.beside);
  }
  record_kept(worktree, beside);
  // A file that could not move keeps waiting, with the list, for the next
  // sync.
  std::error_code ignored;
  if (all_back) fs::remove_all(dir, ignored);
}

std::vector<std::string> kept_beside(const LinkedWorktree& worktree) {
  std::vector<std::string> present;
  for (std::string& path : listed(worktree.admin / kKeptBeside)) {
    if (platform::entry_exists(worktree.path / platform::path_from_text(path))) present.push_back(std::move(path));
  }
  return present;
}

}  // namespace qel::sync
