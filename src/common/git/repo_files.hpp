// What the tracked repository's own files say, for the questions every
// payload commit asks (where HEAD stands, whether origin's main is known,
// where origin points), without starting git. Each git process costs a
// commit a few milliseconds before git does anything; these reads cost a
// file or two.
//
// An answer is given only where git's file formats leave no doubt: a loose
// reference holding an object id, packed-refs' plain lines, a configuration
// file without includes, quoting or per-worktree settings. Anything else is
// `NotFromFiles`, and the caller asks git as it would without this module.
// Nothing is kept between calls, so an answer is never older than the file
// it was read from.
//
//   const auto head = qel::files::head_commit(worktree);
//   const auto before = head ? *head : ask_git_for_head();
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/git/worktree_files.hpp"

namespace qel::files {

// The files cannot say for sure; git must be asked.
struct NotFromFiles {
  friend bool operator==(NotFromFiles, NotFromFiles) = default;
};

// The object id the reference `name` ("refs/heads/a-tolvo") of the
// repository whose common directory is `git_dir` (the bare repository)
// holds, or nothing when neither its loose file nor packed-refs has it.
// Looked up as git does, loose file first: `git pack-refs` writes
// packed-refs before it removes the loose files, so this order never misses
// a reference that is being packed.
[[nodiscard]] std::expected<std::optional<std::string>, NotFromFiles> ref_commit(const std::filesystem::path& git_dir,
                                                                                 std::string_view name);

// The commit the worktree's HEAD is at (its branch's commit, or a detached
// HEAD's), or nothing on a branch that has no commit yet. Its branches live
// in the bare repository whose worktrees/ holds its administrative
// directory.
[[nodiscard]] std::expected<std::optional<std::string>, NotFromFiles> head_commit(const LinkedWorktree& worktree);

// The URL origin has in the configuration file of the bare repository
// `seed`, as `git config --get remote.origin.url` gives it there (the last
// one, where several are set). NotFromFiles also when the file sets none
// (the user's own configuration could) and while GIT_CONFIG_PARAMETERS or
// GIT_CONFIG_COUNT, which the library's runs keep, may set one.
[[nodiscard]] std::expected<std::string, NotFromFiles> origin_url_setting(const std::filesystem::path& seed);

// The same, read from `config`, the text of such a file; for tests and the
// fuzz target.
[[nodiscard]] std::expected<std::string, NotFromFiles> origin_url_in(std::string_view config);

}  // namespace qel::files
