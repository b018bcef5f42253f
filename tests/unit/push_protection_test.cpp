// Pushes the remote refuses for a secret: told from the hosting services'
// words, recorded with where the secret is and never the secret, shown with
// the commands that take it out, after which the next sync succeeds.
#include "common/sync/push_protection.hpp"

#include <gtest/gtest.h>

#include "qel/doctor.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "refusing_remote.hpp"
#include "secret_samples.hpp"
#include "tracked_support.hpp"

namespace qel {

// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of
// PushRefusal and outside the unnamed one. Failures then show the record's text instead of raw
// bytes.
void PrintTo(const PushRefusal& refusal, std::ostream* out) { *out << refusal_reason(refusal); }

}  // namespace qel

namespace qel::test {
namespace {

// git's own lines after a remote turned a push of a-tolvo down.
const std::string kDeclined =
    "To /srv/agents.git\n ! [remote rejected] a-tolvo -> a-tolvo (push declined due to repository rule violations)\n"
    "error: failed to push some refs to '/srv/agents.git'";

// Full ids of 40 hex digits; the text for people shortens this one to 8728dbe67c.
constexpr std::string_view kCommit = "8728dbe67c3d35e5b1f8ac2c5b2b39c5bd1b3f09";
constexpr std::string_view kOther = "37e54de5e78c31d9e3c3821fd15f7069e3d375b6";

TEST(PushProtection, TheServicesWordsAreRecognisedWithWhereTheSecretIs) {
  const std::string token = secret_samples()[3].text;
  const struct {
    const char* name;
    std::string text;
    // Empty when the push failed for a reason other than a recognised secret. GH013 alone does not
    // decide it: GitHub uses the code for other repository rules too, as one row below shows.
    std::optional<PushRefusal> refusal;
  } cases[] = {
      {"GitHub (GH013)",
       "remote: error: GH013: Repository rule violations found for refs/heads/a-tolvo.        \n"
       "remote: \nremote: - GITHUB PUSH PROTECTION\nremote:   \u2014\u2014\u2014\u2014\u2014\n"
       "remote:     Resolve the following violations before pushing again\nremote: \n"
       "remote:     - Push cannot contain secrets\nremote: \n"
       "remote:       \u2014\u2014 GitHub Personal Access Token \u2014\u2014\u2014\u2014\u2014\u2014\n"
       "remote:        locations:\nremote:          - commit: " +
           std::string(kCommit) + "\nremote:            path: daemon.log:3\n" +
           "remote:          - commit: " + std::string(kOther) + "\nremote:            path: notes/a b.md:12\n" +
           "remote:       \u2014\u2014 Slack API Token \u2014\u2014\u2014\u2014\n" +
           "remote:        locations:\nremote:          - commit: " + std::string(kCommit) +
           "\nremote:            path: daemon.log:7\n" + kDeclined,
       PushRefusal{"a-tolvo",
                   "GitHub push protection",
                   {{"daemon.log", 3, std::string(kCommit), "GitHub Personal Access Token"},
                    {"notes/a b.md", 12, std::string(kOther), "GitHub Personal Access Token"},
                    {"daemon.log", 7, std::string(kCommit), "Slack API Token"}}}},
      {"GitHub (GH009, before rulesets)",
       "remote: error: GH009: Secrets detected! This push failed.\nremote:\n"
       "remote:     \u2014\u2014 Amazon AWS Access Key ID \u2014\u2014\u2014\nremote:      locations:\n"
       "remote:        - commit: " +
           std::string(kCommit) + "\nremote:          path: .env:1\n" + kDeclined,
       PushRefusal{
           "a-tolvo", "GitHub push protection", {{".env", 1, std::string(kCommit), "Amazon AWS Access Key ID"}}}},
      {"GitLab secret push protection",
       "remote: PUSH BLOCKED: Secrets detected in code changes\n"
       "remote: Secret push protection found the following secrets in commit: " +
           std::string(kOther) +
           "\nremote:\nremote: -- test.txt:2 GitLab Personal Access Token\n"
           "remote: -- logs/a.log:40 | Anthropic API key\nremote:\n"
           "remote: To push your changes you must remove the identified secrets.\n"
           "To gitlab.example.com:me/agents.git\n ! [remote rejected] a-tolvo -> a-tolvo (pre-receive hook declined)\n",
       PushRefusal{"a-tolvo",
                   "GitLab secret push protection",
                   {{"test.txt", 2, std::string(kOther), "GitLab Personal Access Token"},
                    {"logs/a.log", 40, std::string(kOther), "Anthropic API key"}}}},
      {"GitLab's push rule against secret files",
       "remote: GitLab: File name .ssh/id_ed25519 was prohibited by the pattern \"id_ed25519$\".\n" + kDeclined,
       PushRefusal{"a-tolvo", "GitLab push rules", {{".ssh/id_ed25519", 0, "", ""}}}},
      {"Azure Repos",
       "remote: error: VS403654: The push was rejected because it contains one or more secrets.\n" + kDeclined,
       PushRefusal{"a-tolvo", "Azure Repos secret protection", {}}},
      {"GitHub names no branch git would", "remote: error: GH009: Secrets detected! This push failed.\n",
       PushRefusal{"", "GitHub push protection", {}}},
      {"GitHub's other repository rules",
       "remote: error: GH013: Repository rule violations found for refs/heads/main.\n"
       "remote: - Cannot update this protected ref.\n" +
           kDeclined,
       std::nullopt},
      {"a hook of the remote's own", "remote: no pushes on Fridays\n" + kDeclined, std::nullopt},
      {"a branch that moved",
       " ! [rejected]        a-tolvo -> a-tolvo (fetch first)\nerror: failed to push some refs to 'r'\n", std::nullopt},
      {"a secret in the words of no service", "remote: found " + token + "\n" + kDeclined, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(refused_for_secret(row.text), row.refusal);
    // Without a refusal there is no reason to store and read back.
    if (!row.refusal) continue;
    // The stored reason reads back as the same refusal, and holds no more.
    const std::string reason = refusal_reason(*row.refusal);
    EXPECT_TRUE(reason.starts_with("push-protection: ")) << reason;
    EXPECT_EQ(push_refusal(reason), row.refusal);
  }
  // The stored form in full: the service and branch on the first line, then one line for each
  // location in the order reported. The path comes last, after the colon, so it needs no escaping.
  EXPECT_EQ(refusal_reason(*refused_for_secret(cases[0].text)),
            "push-protection: GitHub push protection refused a-tolvo\n"
            "secret in commit " +
                std::string(kCommit) +
                ", line 3 (GitHub Personal Access Token): daemon.log\n"
                "secret in commit " +
                std::string(kOther) +
                ", line 12 (GitHub Personal Access Token): notes/a b.md\n"
                "secret in commit " +
                std::string(kCommit) + ", line 7 (Slack API Token): daemon.log");
  // A file of any name reads back as it was.
  const PushRefusal odd{"a-tolvo", "GitHub push protection", {{"a (b) in commit 1234567:9", 0, "", ""}}};
  // With no commit, line or kind known, those parts are left out and only "secret: " and the path
  // remain. The path here imitates the left-out parts, which must not be read as a commit or a
  // line number.
  EXPECT_EQ(refusal_reason(odd),
            "push-protection: GitHub push protection refused a-tolvo\nsecret: a (b) in commit 1234567:9");
  EXPECT_EQ(push_refusal(refusal_reason(odd)), odd);
  // The prefix counts only at the very start of a reason; further in, it is part of some other
  // failure's text.
  EXPECT_EQ(push_refusal("nonzero: push-protection: GitHub push protection"), std::nullopt);
  EXPECT_EQ(push_refusal("remote-404"), std::nullopt);
}

TEST(PushProtection, WhatTheServiceSaysIsKeptShort) {
  std::string text =
      "remote: PUSH BLOCKED: Secrets detected in code changes\n"
      "remote: Secret push protection found the following secrets in commit: not-a-commit\n";
  // Eight locations with paths of 1000 letters, more and longer than the record keeps.
  for (int i = 0; i < 8; ++i) text += "remote: -- " + std::string(1000, 'f') + ":" + std::to_string(i + 1) + " Kind\n";
  const auto refusal = refused_for_secret(text);
  ASSERT_TRUE(refusal);
  // The first five of the eight locations are kept.
  ASSERT_EQ(refusal->locations.size(), 5u);
  // The path is cut to 256 characters, yet the line number after it survives. "not-a-commit" is
  // not a commit id, so the commit stays empty and the service's word is not copied.
  EXPECT_EQ(refusal->locations[0], (RefusedSecret{std::string(256, 'f'), 1, "", "Kind"}));
  // Five paths of 256 characters make 1280, which leaves about 700 for the wording around them.
  EXPECT_LT(refusal_reason(*refusal).size(), 2000u);
}

TEST(PushProtection, TheWordsNameTheBranchTheServiceAndEachSecret) {
  const PushRefusal refusal{
      "a-tolvo",
      "GitHub push protection",
      {{"daemon.log", 3, std::string(kCommit), "GitHub Personal Access Token"}, {"id_rsa", 0, "", ""}}};
  // The second location shows the fallback: with no kind it becomes "a secret", and the line and
  // commit are dropped instead of being shown as 0 or empty.
  EXPECT_EQ(
      to_string(refusal),
      "the remote refused the push of a-tolvo for a secret (GitHub push protection): GitHub Personal Access Token "
      "in daemon.log, line 3 (commit 8728dbe67c); a secret in id_rsa");
  // Without a branch the words "of ..." go, and without locations so does the colon with its list.
  EXPECT_EQ(to_string(PushRefusal{"", "Azure Repos secret protection", {}}),
            "the remote refused the push for a secret (Azure Repos secret protection)");
}

// Agent tolvo synced to a remote that refuses its marker, as a hosting
// service's push protection refuses a secret.
struct RefusingRemote : SyncedAgent {
  // The base class is constructed first, so the agent is already set up against a remote that
  // accepts pushes when the refusal is installed.
  RefusingRemote() { refuse_pushes_with_marker(remote()); }
  // Lists every ref the remote holds, so a push that got through would show as a new a-tolvo
  // branch.
  [[nodiscard]] std::string remote_branches() const {
    return git_ok(remote(), {"for-each-ref", "--format=%(refname)"});
  }
};

TEST(PushProtection, ARefusedPushIsRecordedAndTheRewrittenCommitIsSynced) {
  RefusingRemote agent;
  const fs::path log = agent.worktree / "daemon.log";
  write_text(log, "started\n" + std::string(kRefusedMarker) + "\n");
  // The commit call succeeds although its push is refused; the refusal is seen only in the
  // recorded troubles.
  ASSERT_TRUE(commit_agent_payload("tolvo", {"daemon.log"}, "log"));
  // Taken now, because the next commit moves HEAD and the repair has to start from the parent of
  // this one.
  const std::string refused = git_ok(agent.worktree, {"rev-parse", "HEAD"});
  // The commit stands; the push was refused, and the record says by whom,
  // where the secret is, and nothing of git's text beyond that.
  // The refusal is the agent's own: its record keeps it, the home's does not.
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  const std::vector<AgentSyncTrouble> troubles = agent_sync_troubles();
  ASSERT_EQ(troubles.size(), 1u);
  const AgentSyncTrouble& record = troubles.front();
  EXPECT_EQ(record.agent, "tolvo");
  EXPECT_EQ(record.consecutive_failures, 1u);
  const PushRefusal expected{
      "a-tolvo", "GitHub push protection", {{"daemon.log", 2, refused, std::string(kRefusedKind)}}};
  EXPECT_EQ(record.last_failure_reason, refusal_reason(expected));
  // The agent's record keeps the location, but the text of the marker must not reach the settings
  // file.
  EXPECT_EQ(read_text(agent.home.path() / "settings.json").find(kRefusedMarker), std::string::npos);
  // main went first, and was taken.
  EXPECT_EQ(agent.remote_branches(), "refs/heads/main");

  // The next commit, without any secret, is held behind the refused one.
  write_text(agent.worktree / "notes.md", "notes\n");
  // This commit has the refused one as its parent, so pushing it would send the marker as well.
  ASSERT_TRUE(commit_agent_payload("tolvo", {"notes.md"}, "notes"));
  EXPECT_EQ(agent.remote_branches(), "refs/heads/main");

  // What fixes it: take the secret out, then the commands.
  const auto problem = refused_push_problem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text, "the remote refused the push of a-tolvo for a secret (GitHub push protection): " +
                               std::string(kRefusedKind) + " in daemon.log, line 2 (commit " + refused.substr(0, 10) +
                               ")");
  const std::string worktree = "'" + platform::path_to_text(agent.worktree) + "'";
  // The soft reset goes to the parent of the refused commit, which undoes both commits but leaves
  // the index and the files alone. Only daemon.log is added again, so the new commit takes
  // everything else, notes.md included, as the index already had it. The identity is given on the
  // command line, so the commit does not depend on the user's git configuration.
  const std::string commands = "git -C " + worktree + " reset --soft '" + refused + "~1' && git -C " + worktree +
                               " add -- 'daemon.log' && git -C " + worktree +
                               " -c 'user.name=qel-bootstrap' -c 'user.email=qel-bootstrap@localhost' commit -m "
                               "'Rewritten without secrets'";
  // The fix for the user is the manual step, the same commands, and a sync that names this home.
  // Below, the commands run in a shell as written, while sync_agent takes the place of the final
  // qel call.
  EXPECT_EQ(problem->fix, "take the secrets out of daemon.log in " + worktree + ", then: " + commands +
                              " && QEL_HOME='" + platform::path_to_text(agent.home.path()) +
                              "' qel sync 'tolvo' --now");
  // A file of the worktree changed meanwhile stays out of the rewritten commit.
  write_text(agent.worktree / "notes.md", "changed meanwhile\n");
  // Removing the marker is the step done by hand. It has to come before the commands, because git
  // add takes the file as it is at that moment.
  write_text(log, "started\n");
  ASSERT_EQ(run_in_shell(commands), 0) << commands;
  // The sync is asked for right after a recorded failure, so it must not be put off because of it.
  const auto synced = sync_agent("tolvo", BackOff::Ignore);
  ASSERT_TRUE(synced) << debug_string(synced.error());
  EXPECT_EQ(synced->result, SyncRunResult::Synced) << synced->reason.value_or("");
  // A successful sync clears the agent's record, and with it the problem shown to the user.
  EXPECT_EQ(agent_sync_troubles(), std::vector<AgentSyncTrouble>{});
  EXPECT_EQ(refused_push_problem(), std::nullopt);
  EXPECT_EQ(git_ok(agent.remote(), {"log", "--format=%s", "a-tolvo", "-1"}), "Rewritten without secrets");
  // The remote gets "notes", the content the held-back commit had put in the index, while the
  // worktree below keeps the later edit uncommitted.
  EXPECT_EQ(git_ok(agent.remote(), {"show", "a-tolvo:notes.md"}), "notes");
  EXPECT_EQ(read_text(agent.worktree / "notes.md"), "changed meanwhile\n");
  // git log -S lists commits that change how often the text occurs. Empty output shows that no
  // commit on the pushed branch ever added the marker, which a look at the newest files alone
  // would not prove.
  EXPECT_EQ(git_ok(agent.remote(), {"log", "-S", std::string(kRefusedMarker), "--format=%H", "a-tolvo"}), "");
}

}  // namespace
}  // namespace qel::test
