// The agent's uncommitted work while the sync moves its worktree to another
// commit. The worktree belongs to the agent's writers: files they have not
// committed (modified, new, deleted, ignored) must come through the move as
// they were. A switch that works like `git reset --keep` carries such a
// change over by itself wherever the two commits agree on the path; where
// they differ, git refuses (or brings back a file deleted here). Those
// changes are moved out of the way first, into the worktree's
// administrative directory, and put back after the switch, by renames: a
// file keeps its content and its inode, so a process that holds it open
// writes on into the worktree's file.
//
//   auto in_the_way = qel::sync::changes_in_the_way(worktree, from, to, limit);
//   auto aside = qel::sync::SetAside::move_out(worktree, *in_the_way);
//   ... git reset --keep <to> ...
//   aside->put_back();
//
// What a killed run left set aside is put back by the next sync of the
// worktree (put_back_leftovers) before anything else.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/git/worktree_files.hpp"
#include "qel/git_error.hpp"

namespace qel::sync {

// An uncommitted change of one file, by its path relative to the worktree
// ('/' between names, as git writes it).
struct LocalChange {
  std::string path;
  bool deleted = false;  // a committed file removed here: nothing to move, only to remove again
  bool staged = false;   // the index holds a change of it too
  friend bool operator==(const LocalChange&, const LocalChange&) = default;
};

// The uncommitted changes in `worktree` (git's status, untracked and ignored
// files included, each file on its own) at the paths in which the commits
// `from` and `to` differ, or below such a path, or above it (a file here
// where the other commit has a directory). Two git runs, each within `limit`.
[[nodiscard]] std::expected<std::vector<LocalChange>, GitError> changes_in_the_way(const LinkedWorktree& worktree,
                                                                                   std::string_view from,
                                                                                   std::string_view to,
                                                                                   std::chrono::nanoseconds limit);

// Changes moved out of the worktree until put back. Moving out first writes
// down what goes where, so a run killed half-way loses nothing.
class SetAside {
 public:
  // Moves the file of each change that is not a deletion out of the
  // worktree. Errors: the system's, when a file cannot be moved (Windows
  // cannot move a file that a process holds open without sharing its
  // deletion); what was moved by then is back in place.
  [[nodiscard]] static std::expected<SetAside, std::error_code> move_out(const LinkedWorktree& worktree,
                                                                         std::vector<LocalChange> changes);

  SetAside(SetAside&&) = default;
  SetAside& operator=(SetAside&&) = default;
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() = default;

  // Puts every moved file back at its path, replacing what the switch
  // wrote there, and removes again what was deleted here. A file whose
  // place a directory now takes (or whose directory a file now takes) is
  // kept beside it as "<path>.local" (".local-2", ... when taken), or, when
  // no directory on its path can take a file, at the top of the worktree
  // with each '/' of its path written as '_'.
  void put_back();

 private:
  friend void put_back_leftovers(const LinkedWorktree& worktree);
  SetAside(LinkedWorktree worktree, std::vector<LocalChange> changes)
      : worktree_(std::move(worktree)), changes_(std::move(changes)) {}
  LinkedWorktree worktree_;
  std::vector<LocalChange> changes_;
};

// Whether a sync that ended early left something set aside in `worktree`:
// one look at the file system.
[[nodiscard]] bool has_leftovers(const LinkedWorktree& worktree);
// Puts back what a sync that ended early left set aside in `worktree`.
void put_back_leftovers(const LinkedWorktree& worktree);

}  // namespace qel::sync
