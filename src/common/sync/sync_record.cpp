#include "common/sync/sync_record.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/git/git_words.hpp"
#include "common/home/sync_settings_update.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/sync/failure_reason.hpp"
#include "common/sync/retry_rules.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t saturating_increment(std::uint32_t count) {
  return count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
}

fs::path records_directory(const fs::path& seed) { return seed / "qel-sync"; }
fs::path record_file(const fs::path& seed, std::string_view branch) {
  return records_directory(seed) / platform::path_from_text(std::string(branch) + ".json");
}

// Counts one more failure of `reason` at `now` in either record (they share
// the members' names) and sets its back-off.
template <typename Record>
void count_failure(Record& record, std::string reason, std::string_view now) {
  record.consecutive_failures = saturating_increment(record.consecutive_failures);
  record.last_failure_ts = std::string(now);
  record.last_failure_reason = std::move(reason);
  record.next_retry_after_ts = next_retry_after(now, retry_delay(record.consecutive_failures - 1));
}

template <typename Record>
bool has_failures(const Record& record) {
  return record.consecutive_failures > 0 || record.last_failure_ts || record.last_failure_reason ||
         record.next_retry_after_ts;
}

bool shows_remote_missing(const GitError& error) {
  return error.kind == GitError::Kind::NonZero && is_remote_missing(error.stderr_text);
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A text member of `json`: absent when missing or null; false when of
// another form.
bool read_text(const nlohmann::json& json, std::string_view key, std::optional<std::string>& into) {
  const auto member = json.find(key);
  if (member == json.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  into = member->get<std::string>();
  return true;
}

BranchSyncRecord branch_record_from_text(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return {};
  BranchSyncRecord record;
  const auto count = json.find("consecutive_failures");
  if (count != json.end()) {
    if (!count->is_number_unsigned() || count->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return {};
    }
    record.consecutive_failures = count->get<std::uint32_t>();
  }
  if (!read_text(json, "last_failure_ts", record.last_failure_ts) ||
      !read_text(json, "last_failure_reason", record.last_failure_reason) ||
      !read_text(json, "next_retry_after_ts", record.next_retry_after_ts)) {
    return {};
  }
  return record;
}

// Stores the branch's record; one without trouble is no file at all. A
// failed write is dropped.
void save_branch_record(const fs::path& seed, std::string_view branch, const BranchSyncRecord& record) {
  if (!has_failures(record)) {
    std::error_code ignored;
    fs::remove(record_file(seed, branch), ignored);
    return;
  }
  if (platform::create_private_directories(records_directory(seed))) return;
  const nlohmann::ordered_json json{{"consecutive_failures", record.consecutive_failures},
                                    {"last_failure_ts", optional_json(record.last_failure_ts)},
                                    {"last_failure_reason", optional_json(record.last_failure_reason)},
                                    {"next_retry_after_ts", optional_json(record.next_retry_after_ts)}};
  (void)write_atomic(record_file(seed, branch), json.dump(2));
}

// Whether the outcome changes the home's record that `home` is.
bool changes_home(const SyncSettings& home, const std::expected<void, GitError>& outcome) {
  return outcome ? has_failures(home) : fails_every_agent(outcome.error());
}

}  // namespace

SyncHold sync_hold(const SyncRecord& record, std::string_view now, BackOff back_off) {
  if (record.home.state != SyncState::Enabled) return SyncHold::NotEnabled;
  if (!record.home.remote_url) return SyncHold::NoRemote;
  if (back_off == BackOff::Ignore) return SyncHold::None;
  if (backing_off(record.home, now)) return SyncHold::HomeBackingOff;
  const auto& branch_retry = record.branch.next_retry_after_ts;
  if (branch_retry && now < *branch_retry) return SyncHold::BranchBackingOff;
  return SyncHold::None;
}

SyncHold sync_hold_now(const fs::path& seed, std::string_view branch, BackOff back_off) {
  return sync_hold(load_sync_record(seed, branch), now_stamp(), back_off);
}

std::optional<std::string> hold_ends(const SyncRecord& record, SyncHold hold) {
  switch (hold) {
    case SyncHold::HomeBackingOff: return record.home.next_retry_after_ts;
    case SyncHold::BranchBackingOff: return record.branch.next_retry_after_ts;
    case SyncHold::None:
    case SyncHold::NotEnabled:
    case SyncHold::NoRemote: break;
  }
  return std::nullopt;
}

void apply_outcome(SyncRecord& record, const std::expected<void, GitError>& outcome, std::string_view now) {
  if (outcome) {
    clear_failures(record.home);
    record.branch = {};
  } else if (shows_remote_missing(outcome.error())) {
    // Retrying cannot help until the user fixes the remote: stop syncing.
    record.home.state = SyncState::Failing;
    record.home.last_failure_ts = std::string(now);
    record.home.last_failure_reason = std::string(kRemoteMissingReason);
  } else if (fails_every_agent(outcome.error())) {
    count_failure(record.home, failure_reason(outcome.error()), now);
  } else {
    count_failure(record.branch, failure_reason(outcome.error()), now);
  }
}

SyncRecord load_sync_record(const fs::path& seed, std::string_view branch) {
  return {.home = load_sync_settings(), .branch = load_branch_record(seed, branch)};
}

BranchSyncRecord load_branch_record(const fs::path& seed, std::string_view branch) {
  const auto text = platform::read_file(record_file(seed, branch));
  return text ? branch_record_from_text(*text) : BranchSyncRecord{};
}

SyncRecord record_outcome(const fs::path& seed, std::string_view branch, const SyncRecord& loaded,
                          const std::expected<void, GitError>& outcome) {
  const std::string now = now_stamp();
  SyncRecord record = loaded;
  apply_outcome(record, outcome, now);
  if (changes_home(loaded.home, outcome)) {
    // Changed in what the file holds now: another branch's run may have
    // stored something since this one loaded it.
    record.home = update_sync_settings([&](SyncSettings& home) {
                    SyncRecord fresh{.home = home};
                    apply_outcome(fresh, outcome, now);
                    home = std::move(fresh.home);
                  }).record;
  }
  if (record.branch != loaded.branch) save_branch_record(seed, branch, record.branch);
  return record;
}

BranchSyncRecord record_branch_refusal(const fs::path& seed, std::string_view branch, std::string_view reason) {
  BranchSyncRecord record = load_branch_record(seed, branch);
  count_failure(record, std::string(reason), now_stamp());
  save_branch_record(seed, branch, record);
  return record;
}

SyncSettings record_recovered_abort() {
  return update_sync_settings([](SyncSettings& settings) {
           settings.recovered_aborts = saturating_increment(settings.recovered_aborts);
         })
      .record;
}

std::vector<BranchTrouble> branches_in_trouble(const fs::path& seed) {
  std::vector<BranchTrouble> troubles;
  std::error_code error;
  for (fs::directory_iterator it(records_directory(seed), error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    const auto name = platform::path_to_unicode(it->path().stem());
    if (!name) continue;
    BranchSyncRecord record = load_branch_record(seed, *name);
    if (has_failures(record)) troubles.push_back({*name, std::move(record)});
  }
  std::ranges::sort(troubles, {}, &BranchTrouble::branch);
  return troubles;
}

}  // namespace qel
