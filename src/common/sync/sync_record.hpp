// The sync record and its one owner. A sync keeps two records:
// - the home's, the "sync" member of settings.json: the opt-in, and the
//   trouble of the remote itself (it cannot be reached, does not answer,
//   refuses the credentials, does not exist), which holds back every agent,
//   since a sync of any of them would fail the same way;
// - each branch's own, a file of its own in the tracked repository's
//   `qel-sync/` (named for the branch): a refusal of that branch alone (a
//   hook or rule of the remote, push protection, a conflict or replay that
//   cannot finish, a secret found before the push), which holds back that
//   branch alone, with its own back-off, until it syncs.
// A branch's file is written only by a run that holds the branch's sync
// lock, so two agents' runs never overwrite each other's record, and
// settings.json keeps exactly the members it had.
//
// Whether a run may start (sync_hold), what its outcome changes
// (apply_outcome) and the saving (record_outcome) live here, so that every
// caller (the post-commit sync, the background sync, qel sync, the first
// fetch of a new worktree, the status) decides alike.
//
//   const SyncRecord record = load_sync_record(seed, "a-tolvo");
//   if (sync_hold(record, now_stamp(), BackOff::Honour) != SyncHold::None) return;
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/git_error.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

// One branch's own trouble, with the members of the home's record of the
// same names and meanings.
struct BranchSyncRecord {
  std::uint32_t consecutive_failures = 0;
  std::optional<std::string> last_failure_ts;
  std::optional<std::string> last_failure_reason;
  std::optional<std::string> next_retry_after_ts;
  friend bool operator==(const BranchSyncRecord&, const BranchSyncRecord&) = default;
};

// What a run of one branch's sync goes by.
struct SyncRecord {
  SyncSettings home;
  BranchSyncRecord branch;
};

// Why a sync may not run now.
enum class SyncHold {
  None,              // it may
  NotEnabled,        // the user did not opt in (or the remote does not exist: failing)
  NoRemote,          // enabled, but no remote is named
  HomeBackingOff,    // the remote itself failed lately: every branch waits
  BranchBackingOff,  // this branch was refused lately: it alone waits
};

// Whether the sync of the record's branch may run at `now` (a stamp), and
// if not, why. With BackOff::Ignore no back-off holds it.
[[nodiscard]] SyncHold sync_hold(const SyncRecord& record, std::string_view now, BackOff back_off);

// sync_hold of the record as stored now, for the branch, at the current time.
[[nodiscard]] SyncHold sync_hold_now(const std::filesystem::path& seed, std::string_view branch,
                                     BackOff back_off = BackOff::Honour);

// When the back-off `hold` names ends; nothing for another hold.
[[nodiscard]] std::optional<std::string> hold_ends(const SyncRecord& record, SyncHold hold);

// Applies a run's outcome at `now`: a success clears the home's failures
// and the branch's; a missing remote makes the home failing; another
// failure of the remote itself (fails_every_agent) counts for the home, and
// a failure of the branch's own for the branch alone.
void apply_outcome(SyncRecord& record, const std::expected<void, GitError>& outcome, std::string_view now);

// The home's record, and the branch's record of the tracked repository at
// `seed` (an empty one when it has none, or it cannot be read).
[[nodiscard]] SyncRecord load_sync_record(const std::filesystem::path& seed, std::string_view branch);
[[nodiscard]] BranchSyncRecord load_branch_record(const std::filesystem::path& seed, std::string_view branch);

// Stores a run's outcome: `loaded` is the record the run went by, as loaded
// under the branch's sync lock; the home's part is changed in what
// settings.json holds now (read again only when the outcome changes it).
// Returns the record as stored (as changed, when a save failed: the
// accounting never fails the sync).
SyncRecord record_outcome(const std::filesystem::path& seed, std::string_view branch, const SyncRecord& loaded,
                          const std::expected<void, GitError>& outcome);

// Records a refusal of the branch's own that a run found before it pushed
// (a secret in the commits it would send), with `reason` as its stored
// last_failure_reason; the caller holds the branch's sync lock. Returns the
// branch's record as stored.
BranchSyncRecord record_branch_refusal(const std::filesystem::path& seed, std::string_view branch,
                                       std::string_view reason);

// Counts a rebase an earlier run left in progress, in the home's record.
// Returns the home's record as stored.
SyncSettings record_recovered_abort();

// Every branch with a record of its own trouble, by branch name.
struct BranchTrouble {
  std::string branch;
  BranchSyncRecord record;
};
[[nodiscard]] std::vector<BranchTrouble> branches_in_trouble(const std::filesystem::path& seed);

}  // namespace qel
