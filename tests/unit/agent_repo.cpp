/*
 * Builds the repositories the remote-sync tests work on and records the git commands run against
 * them. AgentRepo links a worktree to the bootstrapped seed and commits there with a fixed
 * identity, while GitLog puts a logging script ahead of the real git and splits its log into lines
 * for comparison with logged().
 */
#include "agent_repo.hpp"

#include <gtest/gtest.h>

#include "qel/tracked.hpp"

namespace qel {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyncSettings.
void PrintTo(const SyncSettings& settings, std::ostream* out) {
  const auto optional = [](const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "null"; };
  *out << "{state: " << to_string(settings.state) << ", remote_url: " << optional(settings.remote_url)
       << ", last_prompted_ts: " << optional(settings.last_prompted_ts)
       << ", remind_after_ts: " << optional(settings.remind_after_ts) << ", acked_ts: " << optional(settings.acked_ts)
       << ", consecutive_failures: " << settings.consecutive_failures
       << ", recovered_aborts: " << settings.recovered_aborts
       << ", last_failure_ts: " << optional(settings.last_failure_ts)
       << ", last_failure_reason: " << optional(settings.last_failure_reason)
       << ", next_retry_after_ts: " << optional(settings.next_retry_after_ts) << "}";
}

}  // namespace qel

namespace qel::test {
namespace {

const std::vector<std::string> kIdentity = {"-c", "user.name=tester", "-c", "user.email=tester@example.invalid"};

// Git accepts -c only before the subcommand, hence the insertion at the front: {"commit", "-q"}
// becomes the four identity arguments followed by commit -q.
std::vector<std::string> with_identity(std::vector<std::string> args) {
  args.insert(args.begin(), kIdentity.begin(), kIdentity.end());
  return args;
}

}  // namespace

// The seed must exist before the worktree is added, because the new branch starts at its main.
// Sync stays unconfigured until enable_sync is called.
AgentRepo::AgentRepo() {
  init_bare_remote(remote);
  const auto seed = bootstrap_tracked_repo();
  EXPECT_EQ(seed, repo);
  git_ok(repo, {"worktree", "add", "-q", "-b", branch, worktree.string(), "main"});
}

void AgentRepo::enable_sync() const {
  const std::error_code error = save_sync_settings({.state = SyncState::Enabled, .remote_url = remote.string()});
  ASSERT_FALSE(error) << error.message();
}

void AgentRepo::commit_file(const std::string& name, std::string_view content, const std::string& message) const {
  write_text(worktree / name, content);
  commit_all(worktree, message);
}

void AgentRepo::commit_all(const fs::path& dir, const std::string& message) {
  git_ok(dir, {"add", "-A"});
  git_ok(dir, with_identity({"commit", "-q", "-m", message}));
}

// The ^{commit} suffix resolves an annotated tag to its commit, and the cut at the line feed
// leaves the bare hash.
std::string AgentRepo::tip(const fs::path& repo, const std::string& ref) {
  const GitRun run = git_in(repo, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
  return run.status == 0 ? std::string(text_of(run.out).substr(0, run.out.find('\n'))) : "";
}

GitLog::GitLog(std::string_view before_real_git) {
  const fs::path log = stand_ins_.dir() / "calls.log";
  // Logging comes before the caller's shell text, so calls which that text ends are recorded too.
  // An unset GIT_TERMINAL_PROMPT is logged as [].
  stand_ins_.add_git("printf '[%s] %s\\n' \"${GIT_TERMINAL_PROMPT-}\" \"$*\" >> '" + log.string() + "'\n" +
                     std::string(before_real_git));
}

// The log "a\nb\n" gives "a" and "b", with no empty last entry.
std::vector<std::string> GitLog::lines() const {
  std::vector<std::string> result;
  const std::string text = read_text(stand_ins_.dir() / "calls.log");
  if (text == "<missing>") return result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The [0] prefix matches only calls made with GIT_TERMINAL_PROMPT=0, so comparing lines also
// checks that prompting was off.
std::string logged(const fs::path& worktree, std::string_view args) { return "[0] " + private_command(worktree, args); }

}  // namespace qel::test
