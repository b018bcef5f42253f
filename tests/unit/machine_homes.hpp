// Machines of one user for tests: each a home of its own with sync enabled
// to one remote, served by git daemon on 127.0.0.1.
#pragma once

#include <string>
#include <string_view>

#include "common/platform/text.hpp"
#include "git_servers.hpp"
#include "qel/home.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "support.hpp"

namespace qel::test {

// The agent a machine works on unless told another.
inline constexpr std::string_view kMachineAgent = "tolvo";
// The subject of the seed commit.
inline constexpr const char* kSeedSubject = "init: tracked seed";

// The machines' common remote: a bare repository served by git daemon.
struct DaemonRemote {
  TempDir dir;
  GitDaemon daemon{dir.path()};
  fs::path remote = make_served_repository(dir.path(), "agents.git");
  std::string url = git_daemon_url(daemon.port(), "agents.git");
};

// One machine of the user's: a home of its own, with sync enabled to `url`.
class Machine {
 public:
  Machine(std::string name, const std::string& url) : name_(std::move(name)) {
    const ScopedEnv home("QEL_HOME", platform::path_to_text(home_.path()));
    EXPECT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = url}));
  }

  // Runs `work` as a program on this machine would: QEL_HOME names its home.
  template <class Work>
  auto in(Work work) const -> decltype(work()) {
    const ScopedEnv home("QEL_HOME", platform::path_to_text(home_.path()));
    const ScopedEnv machine("COMPUTERNAME", name_);
    return work();
  }

  // Makes this a home of the kind made before every machine made the same
  // seed commit: its main starts from a seed commit of its own.
  void seed_the_old_way() const {
    in([] { ASSERT_TRUE(bootstrap_tracked_repo()); });
    const ScopedEnv author("GIT_AUTHOR_DATE", "@1600000000 +0000");
    const ScopedEnv committer("GIT_COMMITTER_DATE", "@1600000000 +0000");
    const std::string tree = git_ok(seed(), {"rev-parse", "main^{tree}"});
    const std::string old_seed = git_ok(
        seed(), {"-c", "user.name=qel-bootstrap", "-c", "user.email=qel@old", "commit-tree", tree, "-m", kSeedSubject});
    git_ok(seed(), {"update-ref", "refs/heads/main", old_seed});
  }

  [[nodiscard]] fs::path worktree(std::string_view agent = kMachineAgent) const {
    return in([agent] { return ensure_agent_worktree(agent); }).value_or("");
  }

  // Writes `file` in the agent's worktree and commits it as a program does:
  // the sync runs before the call returns.
  void commit(const std::string& file, const std::string& content, const std::string& message,
              std::string_view agent = kMachineAgent) const {
    const fs::path dir = worktree(agent);
    ASSERT_FALSE(dir.empty());
    write_text(dir / file, content);
    const auto committed = in([&] { return commit_agent_payload(agent, {file}, message); });
    ASSERT_TRUE(committed) << debug_string(committed.error());
  }

  // `qel sync tolvo --now`.
  [[nodiscard]] SyncRunResult sync(std::string_view agent = kMachineAgent) const {
    const auto report = in([agent] { return sync_agent(agent, BackOff::Ignore); });
    EXPECT_TRUE(report) << debug_string(report.error());
    return report ? report->result : SyncRunResult::NoWorktree;
  }

  [[nodiscard]] SyncSettings record() const {
    return in([] { return load_sync_settings(); });
  }
  [[nodiscard]] fs::path home() const { return home_.path(); }
  [[nodiscard]] fs::path seed() const { return home_.path() / "psyches" / "tracked" / "seed"; }

 private:
  std::string name_;
  TempDir home_;
};

}  // namespace qel::test
