// Reading references and origin's URL from the repository's own files: the
// answers equal git's, and where the files leave a doubt none is given.
#include "common/git/repo_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel/home.hpp"
#include "qel/tracked.hpp"
#include "tracked_support.hpp"

namespace qel::test {
namespace {

using files::NotFromFiles;

TEST(RepoFiles, OriginUrlIsReadOnlyWhereTheFileSaysItPlainly) {
  struct Row {
    const char* name;
    const char* config;
    std::optional<std::string> url;  // nothing: git must be asked
  };
  const Row rows[] = {
      {"as git writes it", "[core]\n\tbare = true\n[remote \"origin\"]\n\turl = /srv/agents.git\n\tfetch = x\n",
       "/srv/agents.git"},
      {"section name in any case, spaces kept", "[Remote \"origin\"]\n  URL = /srv/my agents.git  \n",
       "/srv/my agents.git"},
      {"the last of several", "[remote \"origin\"]\nurl = /a\n[remote \"origin\"]\nurl = /b\n", "/b"},
      {"another remote only", "[remote \"backup\"]\nurl = /a\n", std::nullopt},
      {"subsection names are case-sensitive", "[remote \"Origin\"]\nurl = /a\n", std::nullopt},
      {"no configuration at all", "", std::nullopt},
      {"quoted value", "[remote \"origin\"]\nurl = \"/a b\"\n", std::nullopt},
      {"inline comment", "[remote \"origin\"]\nurl = /a # old\n", std::nullopt},
      {"escape or continued line anywhere", "[core]\nx = a\\\n[remote \"origin\"]\nurl = /a\n", std::nullopt},
      {"an include may set it too", "[remote \"origin\"]\nurl = /a\n[include]\npath = other\n", std::nullopt},
      {"conditional include", "[includeIf \"gitdir:/x\"]\npath = y\n[remote \"origin\"]\nurl = /a\n", std::nullopt},
      {"per-worktree settings", "[extensions]\nworktreeConfig = true\n[remote \"origin\"]\nurl = /a\n", std::nullopt},
      {"older section form", "[remote.origin]\nurl = /a\n", std::nullopt},
      {"key without a value", "[remote \"origin\"]\nurl\n", std::nullopt},
      {"a tab in the value", "[remote \"origin\"]\nurl = /a\tb\n", std::nullopt},
      {"not UTF-8", "[remote \"origin\"]\nurl = /a\xff\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto read = files::origin_url_in(row.config);
    if (row.url) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *row.url);
    } else {
      EXPECT_EQ(read, std::unexpected(NotFromFiles{}));
    }
  }
}

TEST(RepoFiles, OriginUrlOfARealRepositoryIsGitsUnlessTheEnvironmentMaySetIt) {
  SyncedAgent agent;
  const fs::path seed = seed_path();
  EXPECT_EQ(files::origin_url_setting(seed), git_ok(seed, {"config", "--get", "remote.origin.url"}));
  git_ok(seed, {"remote", "set-url", "origin", "/elsewhere.git"});
  EXPECT_EQ(files::origin_url_setting(seed), "/elsewhere.git");
  ScopedEnv count("GIT_CONFIG_COUNT", "1");
  EXPECT_EQ(files::origin_url_setting(seed), std::unexpected(NotFromFiles{}));
}

TEST(RepoFiles, ReferencesReadLikeGitLooseFilesFirstThenPackedRefs) {
  SyncedAgent agent;
  const fs::path seed = seed_path();
  write_text(agent.worktree / "notes.md", "one\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "one"));
  const auto branch = [&] { return files::ref_commit(seed, "refs/heads/a-tolvo"); };
  const std::string first = git_ok(seed, {"rev-parse", "refs/heads/a-tolvo"});
  EXPECT_EQ(branch(), first);

  git_ok(seed, {"pack-refs", "--all"});
  ASSERT_FALSE(fs::exists(seed / "refs" / "heads" / "a-tolvo"));
  EXPECT_EQ(branch(), first) << "from packed-refs";

  write_text(agent.worktree / "notes.md", "two\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "two"));
  const std::string second = git_ok(seed, {"rev-parse", "refs/heads/a-tolvo"});
  ASSERT_NE(second, first);
  EXPECT_EQ(branch(), second) << "a loose file over an older packed line";
  EXPECT_EQ(files::head_commit(linked(agent.worktree)), second);

  EXPECT_EQ(files::ref_commit(seed, "refs/heads/a-nobody"), std::nullopt);
  EXPECT_EQ(files::ref_commit(seed, "refs/heads/../../config"), std::unexpected(NotFromFiles{}));
  EXPECT_EQ(files::ref_commit(seed, "HEAD"), std::unexpected(NotFromFiles{}));

  git_ok(agent.worktree, {"checkout", "-q", "--detach", first});
  EXPECT_EQ(files::head_commit(linked(agent.worktree)), first) << "a detached HEAD";
}

TEST(RepoFiles, ASteadyPayloadCommitAsksGitOnlyWhatTheFilesCannotSay) {
  SyncedAgent agent;
  write_text(agent.worktree / "notes.md", "one\n");
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "one"));
  const auto asked = [](const std::string& calls) {
    return std::vector<bool>{calls.find("config --get remote.origin.url") != std::string::npos,
                             calls.find("rev-parse --verify -q HEAD") != std::string::npos,
                             calls.find("refs/remotes/origin/main") != std::string::npos,
                             calls.find("fetch origin main") != std::string::npos};
  };
  {
    GitCallLog log;
    write_text(agent.worktree / "notes.md", "two\n");
    ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "two"));
    EXPECT_EQ(asked(log.calls()), (std::vector<bool>{false, false, false, false})) << log.calls();
  }
  // The cheap answers are never stale: origin pointed elsewhere by hand is
  // pointed back, and a forgotten origin/main is asked of the remote again.
  const fs::path seed = seed_path();
  git_ok(seed, {"remote", "set-url", "origin", "/elsewhere.git"});
  git_ok(seed, {"update-ref", "-d", "refs/remotes/origin/main"});
  {
    GitCallLog log;
    write_text(agent.worktree / "notes.md", "three\n");
    ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "three"));
    EXPECT_EQ(asked(log.calls()), (std::vector<bool>{true, false, false, true})) << log.calls();
  }
  EXPECT_EQ(git_ok(seed, {"config", "--get", "remote.origin.url"}), platform::path_to_text(agent.remote()));
  EXPECT_EQ(git_ok(agent.remote(), {"rev-parse", "a-tolvo"}), git_ok(seed, {"rev-parse", "a-tolvo"}));
}

}  // namespace
}  // namespace qel::test
