// The user's opt-in to sync and opt-out, and pointing the tracked
// repository's "origin" at the remote they chose.
#include "qel/sync.hpp"

#include <chrono>

#include "common/git/private_repo.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/text.hpp"
#include "common/sync/outgoing_secrets.hpp"
#include "common/sync/remote_url.hpp"
#include "common/sync/retry_rules.hpp"
#include "common/sync/wire.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

// How long the user waits to learn whether the remote answers.
constexpr std::chrono::seconds kProbeLimit{10};

// Why `url` does not answer `git ls-remote`, run in `dir`; nothing when it
// does.
std::optional<std::string> unanswered(const std::filesystem::path& dir, std::string_view url) {
  auto listed = sync::run_in_worktree(dir, {"ls-remote", "--heads", "--", url}, kProbeLimit, std::nullopt,
                                      sync::remote_options(dir, url));
  if (listed) return std::nullopt;
  if (listed.error().kind != GitError::Kind::NonZero) return to_string(listed.error());
  // git's first line says why (its "fatal: " line, or ssh's).
  std::string_view text = platform::trim(listed.error().stderr_text);
  return std::string(platform::take_line(text));
}

}  // namespace

std::expected<EnableReport, std::error_code> enable_sync(std::string_view remote_url) {
  if (remote_url_problem(remote_url)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string url = settled_remote_url(remote_url);
  // Origin first: the settings change only once it points at the URL.
  const auto seed = existing_seed();
  // The URL may carry credentials: only the owner may read where it is kept.
  if (seed) {
    if (const std::error_code error = keep_config_private(*seed)) {
      return EnableReport{OriginChange::Failed, error.message(), url, std::nullopt};
    }
  }
  const OriginPointing pointed = seed ? point_origin(*seed, url) : OriginPointing{OriginChange::NoRepository, {}};
  EnableReport report{pointed.change, pointed.detail, url, std::nullopt};
  if (pointed.change == OriginChange::Failed) return report;
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Enabled;
  settings.remote_url = url;
  // A fresh start: the failures were the old remote's (or were fixed).
  clear_failures(settings);
  if (const std::error_code error = save_sync_settings(settings)) {
    if (seed) undo_pointing(*seed, pointed);
    return std::unexpected(error);
  }
  report.unanswered = unanswered(seed.value_or(home_dir()), url);
  // What the first syncs would push has been committed already: looked at
  // now, so that the user learns of a secret before a sync holds it back.
  if (seed) report.secrets_held_back = sync::secrets_held_back(*seed, kProbeLimit);
  return report;
}

std::error_code disable_sync() {
  SyncSettings settings = load_sync_settings();
  settings.state = SyncState::Declined;
  return save_sync_settings(settings);
}

}  // namespace qel
