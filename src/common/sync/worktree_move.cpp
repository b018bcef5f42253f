#include "common/sync/worktree_move.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/blobs.hpp"
#include "common/sync/line_merge.hpp"
#include "common/sync/worktree_git.hpp"

namespace qel::sync {

namespace fs = std::filesystem;
namespace {

// How often a file the agent keeps changing is read and merged again
// before its version is left as it is.
constexpr int kMergeAttempts = 5;

constexpr std::string_view kAbsent = "000000";

// One path in which the two commits differ: its mode and object in each
// ("000000" where a commit lacks it).
struct Difference {
  std::string path;
  std::string old_mode;
  std::string new_mode;
  std::string old_object;
  std::string new_object;
  [[nodiscard]] bool in_old() const { return old_mode != kAbsent; }
  [[nodiscard]] bool in_new() const { return new_mode != kAbsent; }
  // Both sides a regular file or nothing: content the move writes itself.
  [[nodiscard]] bool plain() const {
    const auto plain_mode = [](std::string_view mode) {
      return mode == kAbsent || mode == "100644" || mode == "100755";
    };
    return plain_mode(old_mode) && plain_mode(new_mode);
  }
};

// The entries of `diff --raw -z --no-abbrev`: ":<old mode> <new mode>
// <old object> <new object> <status>", a NUL, the path, a NUL.
std::vector<Difference> differences(std::string_view listing) {
  std::vector<Difference> found;
  while (!listing.empty()) {
    std::string_view fields = platform::take_line(listing, '\0');
    const std::string path(platform::take_line(listing, '\0'));
    if (!fields.starts_with(':')) continue;
    fields.remove_prefix(1);
    Difference difference{.path = path, .old_mode = {}, .new_mode = {}, .old_object = {}, .new_object = {}};
    for (std::string* field :
         {&difference.old_mode, &difference.new_mode, &difference.old_object, &difference.new_object}) {
      *field = platform::take_line(fields, ' ');
    }
    found.push_back(std::move(difference));
  }
  return found;
}

// What stands at a path of the worktree.
struct OnDisk {
  enum class Kind { Missing, File, Other } kind = Kind::Missing;
  std::string content;  // a File's
};

OnDisk look_at(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found) return {};
  if (status.type() != fs::file_type::regular) return {.kind = OnDisk::Kind::Other, .content = {}};
  auto content = platform::read_file(path);
  if (!content) return {.kind = OnDisk::Kind::Other, .content = {}};
  return {.kind = OnDisk::Kind::File, .content = *std::move(content)};
}

// Makes the file at `path`, seen holding `seen`, hold `wanted`, keeping the
// file itself: what `wanted` adds after `seen` is appended, as a writer
// appends (lines a writer appended meanwhile stay before it); anything else
// is written over the file from its start, while it still holds `seen` or,
// with `end_free`, `seen` and lines a writer appended since, which then
// follow `wanted`. Result: whether it was written (false: the file changed
// otherwise meanwhile), or the system's error.
std::expected<bool, std::error_code> write_in_place(const fs::path& path, std::string_view seen, std::string wanted,
                                                    bool end_free) {
  const auto failed = [] { return std::unexpected(std::make_error_code(std::errc::io_error)); };
  if (wanted.starts_with(seen)) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string_view added = std::string_view(wanted).substr(seen.size());
    out.write(added.data(), static_cast<std::streamsize>(added.size()));
    out.flush();
    if (!out) return failed();
    return true;
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string now((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open()) return failed();
  if (now != seen) {
    if (!end_free || !now.starts_with(seen)) return false;
    wanted += now.substr(seen.size());
  }
  file.clear();
  file.seekp(0);
  file.write(wanted.data(), static_cast<std::streamsize>(wanted.size()));
  file.flush();
  if (!file) return failed();
  file.close();
  std::error_code error;
  if (wanted.size() < now.size()) fs::resize_file(path, wanted.size(), error);
  if (error) return std::unexpected(error);
  return true;
}

// Whether `changed` ends as `base` does, with the same whole last line:
// lines appended to another version of `base` then belong at the end of a
// merge with `changed` too.
bool ends_alike(std::string_view base, std::string_view changed) {
  if (base.empty() || !base.ends_with('\n')) return false;
  const std::size_t previous = base.rfind('\n', base.size() - 2);
  const std::string_view last = previous == std::string_view::npos ? base : base.substr(previous);
  return changed.ends_with(last) && (previous != std::string_view::npos || changed == base);
}

// Gives the file of a path that the new commit has the mode bits of
// `mode` (an executable one or not); nothing happens on Windows.
void set_mode(const fs::path& path, std::string_view mode) {
  constexpr fs::perms kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  std::error_code ignored;
  fs::permissions(path, kExecutable, mode == "100755" ? fs::perm_options::add : fs::perm_options::remove, ignored);
}

// Removes the directories above `path` that its removal left empty, up to
// the worktree's top.
void remove_empty_parents(const fs::path& top, fs::path path) {
  std::error_code error;
  for (path = path.parent_path(); path != top && path.has_relative_path(); path = path.parent_path()) {
    if (!fs::remove(path, error) || error) return;
  }
}

// Moves one path's file from the old commit's version to the new one's
// (`old_content`, `new_content`; nothing where a commit lacks the path).
// Result: how it was settled where the agent's version stays against the
// new one, or nothing.
class PathMove {
 public:
  PathMove(const fs::path& file, const Difference& difference, std::optional<std::string_view> old_content,
           std::optional<std::string_view> new_content)
      : file_(file), difference_(difference), old_(old_content), new_(new_content) {}

  std::expected<std::optional<SettlementKind>, std::error_code> run(const fs::path& top) const {
    for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
      const OnDisk disk = look_at(file_);
      if (disk.kind == OnDisk::Kind::Other) return SettlementKind::Shape;
      if (!new_) return remove(top, disk);
      if (disk.kind == OnDisk::Kind::Missing) return old_ ? std::optional(SettlementKind::Deleted) : create();
      if (disk.content == *new_) return std::nullopt;
      if (!old_) return SettlementKind::Added;
      std::string wanted(*new_);
      std::optional<SettlementKind> settled;
      if (disk.content != *old_) {
        const auto merged = merge_lines(*old_, disk.content, *new_, MergeSide::First);
        if (!merged) return SettlementKind::Binary;
        wanted = merged->text;
        if (merged->one_side_won) settled = SettlementKind::Lines;
      }
      const auto written = write_in_place(file_, disk.content, std::move(wanted), ends_alike(*old_, *new_));
      if (!written) return std::unexpected(written.error());
      if (*written) {
        if (difference_.old_mode != difference_.new_mode) set_mode(file_, difference_.new_mode);
        return settled;
      }
    }
    // A writer changes the file faster than it can be merged: its version
    // stays; the next commit carries it over the new one.
    return SettlementKind::Lines;
  }

 private:
  // The new commit lacks the path: a file that holds the old version goes.
  std::expected<std::optional<SettlementKind>, std::error_code> remove(const fs::path& top, const OnDisk& disk) const {
    if (disk.kind == OnDisk::Kind::Missing) return std::nullopt;
    if (!old_ || disk.content != *old_) return SettlementKind::Deleted;
    std::error_code error;
    fs::remove(file_, error);
    if (error) return std::unexpected(error);
    remove_empty_parents(top, file_);
    return std::nullopt;
  }

  // The new commit brings a file that the worktree does not have.
  std::expected<std::optional<SettlementKind>, std::error_code> create() const {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (error) return SettlementKind::Shape;
    if (platform::write_new_file(file_, *new_, std::nullopt)) {
      return look_at(file_).kind == OnDisk::Kind::File ? SettlementKind::Added : SettlementKind::Shape;
    }
    set_mode(file_, difference_.new_mode);
    return std::nullopt;
  }

  fs::path file_;
  const Difference& difference_;
  std::optional<std::string_view> old_;
  std::optional<std::string_view> new_;
};

}  // namespace

std::expected<std::vector<Settlement>, GitError> move_worktree(const LinkedWorktree& worktree, std::string_view from,
                                                               std::string_view to, const Deadline& deadline) {
  const auto git = [&](std::initializer_list<std::string_view> args, std::optional<std::string_view> input) {
    return run_in_worktree(worktree.path, args, deadline.limit(kSyncStepLimit), input,
                           GitOptions{.never_prompt = true, .set_env = {{"GIT_LITERAL_PATHSPECS", "1"}}});
  };
  auto listing = git({"diff", "--raw", "-z", "--no-abbrev", "--no-renames", from, to}, std::nullopt);
  if (!listing) return std::unexpected(listing.error());
  // Deletions first: a directory that goes may make room for a file. Each
  // group keeps git's order of paths.
  std::vector<Difference> changed;
  std::vector<Difference> added_or_kept;
  for (Difference& difference : differences(*listing)) {
    (difference.in_new() ? added_or_kept : changed).push_back(std::move(difference));
  }
  std::ranges::move(added_or_kept, std::back_inserter(changed));

  std::vector<std::string> objects;
  for (const Difference& difference : changed) {
    if (!difference.plain()) continue;
    if (difference.in_old()) objects.push_back(difference.old_object);
    if (difference.in_new()) objects.push_back(difference.new_object);
  }
  auto blobs = read_blobs(worktree.path, objects, deadline.limit(kSyncStepLimit));
  if (!blobs) return std::unexpected(blobs.error());

  std::vector<Settlement> settlements;
  std::vector<std::string> paths;
  std::vector<std::string> checked_out;
  std::size_t next_blob = 0;
  for (const Difference& difference : changed) {
    paths.push_back(difference.path);
    const fs::path file = worktree.path / platform::path_from_text(difference.path);
    if (!difference.plain()) {
      // Links and the like are git's to write, once the index has them.
      std::error_code ignored;
      if (!difference.in_new() && fs::is_symlink(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
      if (difference.in_new() && difference.new_mode != "160000") checked_out.push_back(difference.path);
      continue;
    }
    std::optional<std::string_view> old_content;
    std::optional<std::string_view> new_content;
    if (difference.in_old()) old_content = (*blobs)[next_blob++];
    if (difference.in_new()) new_content = (*blobs)[next_blob++];
    const auto settled = PathMove(file, difference, old_content, new_content).run(worktree.path);
    if (!settled) return std::unexpected(GitError::io_error(settled.error()));
    if (*settled) settlements.push_back({difference.path, **settled, SettledSide::Local, std::string(to)});
  }

  // The branch and the index follow; the files they name are in place.
  if (auto moved = git({"reset", "-q", "--soft", to}, std::nullopt); !moved) return std::unexpected(moved.error());
  if (!paths.empty()) {
    auto indexed = git({"reset", "-q", to, "--pathspec-from-file=-", "--pathspec-file-nul"}, pathspecs(paths));
    if (!indexed) return std::unexpected(indexed.error());
  }
  if (!checked_out.empty()) {
    auto written = git({"checkout", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"}, pathspecs(checked_out));
    if (!written) return std::unexpected(written.error());
  }
  return settlements;
}

}  // namespace qel::sync
