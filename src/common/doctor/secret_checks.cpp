// The doctor's check of secrets on their way to the remote: in the agents'
// commits that the remote does not have yet, and in a push the remote
// refused for one (refused_push_problem, qel/doctor.hpp, and refusal_problem).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <utility>

#include "common/doctor/checks.hpp"
#include "common/doctor/fix_commands.hpp"
#include "common/git/identity.hpp"
#include "common/git/private_repo.hpp"
#include "common/git/seed_query.hpp"
#include "common/home/existing_seed.hpp"
#include "common/home/layout.hpp"
#include "common/home/secret_guard_json.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/kind.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/secret_guard.hpp"
#include "qel/secrets.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"

namespace qel {

namespace fs = std::filesystem;
using namespace doctor;

namespace {

// How many secrets a problem names before it counts the rest.
constexpr std::size_t kNamedSecrets = 3;
// Where git's log starts each commit: a byte no diff line begins with.
constexpr char kCommitMark = '\x01';
// The time git may take to show what an agent's commits not on the remote
// add: all of its history when it was never pushed, which is more than the
// doctor's other queries read (kSeedQueryLimit).
constexpr std::chrono::seconds kScanLimit{30};

// A secret in a commit of an agent's branch.
struct CommittedSecret {
  SecretFinding finding;
  std::string commit;
};

// The added lines of one hunk of a diff, and where they start in the file.
struct Hunk {
  std::size_t first_line = 0;
  std::size_t old_left = 0;
  std::size_t new_left = 0;
  std::string added;
};

std::size_t number(std::string_view digits) {
  std::size_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// "@@ -<old>[,<count>] +<new>[,<count>] @@": the counts default to 1.
Hunk hunk_from_header(std::string_view header) {
  const auto range = [&](char sign) {
    const std::size_t at = header.find(std::string(" ") + sign);
    std::string_view rest = header.substr(at == std::string_view::npos ? header.size() : at + 2);
    rest = rest.substr(0, rest.find(' '));
    const std::size_t comma = rest.find(',');
    return std::pair{number(rest.substr(0, comma)),
                     comma == std::string_view::npos ? 1 : number(rest.substr(comma + 1))};
  };
  const auto [old_start, old_count] = range('-');
  const auto [new_start, new_count] = range('+');
  (void)old_start;
  return {.first_line = new_start, .old_left = old_count, .new_left = new_count};
}

// Reads `git log -p -U0` with each commit's id after kCommitMark and scans
// what each commit adds, hunk by hunk.
class AddedLines {
 public:
  AddedLines(const SecretGuardSettings& guard, std::string agent) : guard_(guard), agent_(std::move(agent)) {}

  void read(std::string_view log) {
    while (!log.empty()) take(platform::take_line(log));
    flush();
  }

  std::vector<CommittedSecret> take_found() { return std::move(found_); }

 private:
  void take(std::string_view line) {
    if (in_hunk_) {
      if (line.starts_with('-') && hunk_.old_left > 0) {
        --hunk_.old_left;
      } else if (line.starts_with('+') && hunk_.new_left > 0) {
        --hunk_.new_left;
        hunk_.added.append(line.substr(1)).push_back('\n');
      }
      // "\ No newline at end of file" belongs to the line before it.
      if (hunk_.old_left == 0 && hunk_.new_left == 0) flush();
      return;
    }
    if (line.starts_with(kCommitMark)) {
      commit_ = line.substr(1);
      file_.clear();
    } else if (line.starts_with("diff --git ")) {
      file_.clear();
    } else if (line.starts_with("+++ ")) {
      const std::string_view file = line.substr(4);
      file_ = file.starts_with("b/") ? std::string(file.substr(2)) : std::string();
    } else if (line.starts_with("@@ ") && !file_.empty()) {
      hunk_ = hunk_from_header(line);
      in_hunk_ = true;
      if (hunk_.old_left == 0 && hunk_.new_left == 0) flush();
    }
  }

  void flush() {
    in_hunk_ = false;
    const Hunk hunk = std::exchange(hunk_, {});
    if (hunk.added.empty() || allows_secret(guard_, agent_, file_)) return;
    for (SecretFinding& finding : find_secrets(hunk.added, file_)) {
      finding.line += hunk.first_line - 1;
      found_.push_back({std::move(finding), commit_});
    }
  }

  const SecretGuardSettings& guard_;
  std::string agent_;
  std::string commit_;
  std::string file_;
  Hunk hunk_;
  bool in_hunk_ = false;
  std::vector<CommittedSecret> found_;
};

// The commits of the agent's branch that no branch of origin (as this
// machine last reached the remote) has, oldest first, each with what it
// adds, scanned.
std::expected<std::vector<CommittedSecret>, GitError> unpushed_secrets(const fs::path& seed, const std::string& agent,
                                                                       const SecretGuardSettings& guard) {
  const std::string branch = "refs/heads/" + branch_name(TrackedKind::Agent, agent);
  const std::string format = std::string("--format=") + kCommitMark + "%H";
  auto log = run_private_git(
      platform::path_to_text(seed),
      {"-c", "core.quotePath=false", "log", "--reverse", "-p", "-U0", "--text", "--no-color", "--no-ext-diff",
       "--no-textconv", "--no-renames", format, branch, "--not", "--remotes=origin", "--"},
      std::nullopt, kScanLimit);
  if (!log) return std::unexpected(log.error());
  AddedLines lines(guard, agent);
  lines.read(*log);
  return lines.take_found();
}

std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 10)); }

std::string secret_words(const SecretFinding& finding, std::string_view commit) {
  return std::string(to_string(finding.kind)) + " in " + finding.file + ", line " + std::to_string(finding.line) +
         (commit.empty() ? "" : " (commit " + short_commit(commit) + ")");
}

// How to take secrets out of the agent's commits that are not on the
// remote, once its files no longer hold them: everything from `base` on
// squashed into one commit, with the files as they are now, made with the
// library's identity like every commit of an agent's branch. `sync` adds
// the sync that pushes it.
std::string rewrite_fix(const std::string& agent, std::string_view base, const std::set<std::string>& files,
                        bool sync) {
  const fs::path worktree = worktree_path(TrackedKind::Agent, agent);
  std::string named;
  for (const std::string& file : files) named += (named.empty() ? "" : ", ") + file;
  // Only the files named are staged again: a file of the worktree changed
  // meanwhile stays out of the rewritten commit, unscanned as it is.
  std::string staged;
  for (const std::string& file : files) staged += " " + shell_word(file);
  const std::string stage = files.empty() ? std::string("-a ") : std::string();
  std::string fix = "take the secrets out of " + (named.empty() ? std::string("the agent's files") : named) + " in " +
                    shell_path(worktree) + ", then: " + git_in(worktree, "reset --soft " + shell_word(base)) + " && ";
  if (!files.empty()) fix += git_in(worktree, "add --" + staged) + " && ";
  fix += git_in(worktree, "-c " + shell_word(kUserNameSetting) + " -c " + shell_word(kUserEmailSetting) + " commit " +
                              stage + "-m " + shell_word("Rewritten without secrets"));
  // The sync runs in the home whose worktree this is, whichever variable
  // chose it for the process that found the secret.
  if (sync) fix += " && " + in_home_command(locate_home().path) + "qel sync " + shell_word(agent) + " --now";
  return fix;
}

std::string secrets_problem(const std::string& agent, const std::vector<CommittedSecret>& found) {
  std::string text = branch_name(TrackedKind::Agent, agent) + " has secrets in commits not on the remote: ";
  for (std::size_t i = 0; i < found.size() && i < kNamedSecrets; ++i) {
    text += (i == 0 ? "" : "; ") + secret_words(found[i].finding, found[i].commit);
  }
  if (found.size() > kNamedSecrets) text += "; and " + std::to_string(found.size() - kNamedSecrets) + " more";
  return text + "; a sync would push them";
}

// The settings file's text, empty when there is none to read.
std::string settings_text() { return platform::read_file(layout::settings_file()).value_or(std::string()); }

// Whether `ref` names a commit in the tracked repository.
bool has_commit(const fs::path& seed, const std::string& ref) {
  return query_seed(seed, {"rev-parse", "-q", "--verify", ref + "^{commit}"}).has_value();
}

// The oldest of `commits` that the repository has: the one the others
// descend from (a branch of an agent is a line); empty when it has none.
std::string oldest_commit(const fs::path& seed, const std::vector<std::string>& commits) {
  std::string oldest;
  for (const std::string& commit : commits) {
    if (commit.empty() || !has_commit(seed, commit)) continue;
    if (oldest.empty() || query_seed(seed, {"merge-base", "--is-ancestor", commit, oldest})) oldest = commit;
  }
  return oldest;
}

}  // namespace

DoctorProblem refusal_problem(const PushRefusal& refusal) {
  const std::string text = to_string(refusal);
  std::set<std::string> files;
  std::vector<std::string> commits;
  for (const RefusedSecret& secret : refusal.locations) {
    if (!secret.file.empty()) files.insert(secret.file);
    commits.push_back(secret.commit);
  }
  const std::string agent_prefix = branch_name(TrackedKind::Agent, "");
  const std::string agent = refusal.branch.starts_with(agent_prefix) ? refusal.branch.substr(agent_prefix.size()) : "";
  const auto seed = existing_seed();
  if (agent.empty() || !is_valid_id(agent) || !seed) {
    return DoctorProblem{text,
                         "take the secret out of the agent's files, rewrite its commits that are not on the "
                         "remote (git reset --soft, then git commit), then qel sync --now"};
  }
  // Squash from the parent of the oldest commit the service named, or else
  // from the remote's branch as last reached, or from main.
  const std::string oldest = oldest_commit(*seed, commits);
  std::string base = "refs/remotes/origin/" + refusal.branch;
  if (!oldest.empty() && has_commit(*seed, oldest + "~1")) {
    base = oldest + "~1";
  } else if (!has_commit(*seed, base)) {
    base = "main";
  }
  return DoctorProblem{text, rewrite_fix(agent, base, files, true)};
}

namespace {

// Every push refused for a secret that a record keeps.
std::vector<DoctorProblem> refused_push_problems() {
  // The home's record kept such a refusal before each agent had its own.
  std::vector<std::optional<std::string>> reasons{load_sync_settings().last_failure_reason};
  for (const AgentSyncTrouble& trouble : agent_sync_troubles()) reasons.push_back(trouble.last_failure_reason);
  std::vector<DoctorProblem> problems;
  for (const auto& reason : reasons) {
    if (const auto refusal = reason.and_then([](const std::string& text) { return push_refusal(text); })) {
      problems.push_back(refusal_problem(*refusal));
    }
  }
  return problems;
}

}  // namespace

std::optional<DoctorProblem> refused_push_problem() {
  auto problems = refused_push_problems();
  if (problems.empty()) return std::nullopt;
  return std::move(problems.front());
}

DoctorCheck check_secrets() {
  DoctorCheck check{.name = std::string(kSecretsCheck)};
  check.problems = refused_push_problems();
  const SecretGuardRead guard = secret_guard_from_text(settings_text());
  if (!guard.readable) {
    check.problems.push_back(
        {"the \"secret_guard\" member of settings.json is not readable: the guard runs with its "
         "defaults (on, no path allowed)",
         "edit settings.json: \"secret_guard\": {\"enabled\": true, \"allowed_paths\": {}}"});
  }
  if (!guard.settings.enabled) {
    check.detail = "the secret guard is off (settings.json: \"secret_guard\", \"enabled\": false): nothing is scanned";
    return check;
  }
  const auto seed = existing_seed();
  if (!seed) {
    check.detail = "no tracked repository yet (the first worktree makes it)";
    return check;
  }
  const bool sync = load_sync_settings().state == SyncState::Enabled;
  std::size_t agents = 0;
  std::size_t with_secrets = 0;
  for (const std::string& agent : list_tracked(TrackedKind::Agent)) {
    ++agents;
    auto found = unpushed_secrets(*seed, agent, guard.settings);
    const std::string branch = branch_name(TrackedKind::Agent, agent);
    if (!found) {
      check.problems.push_back(git_run_problem(
          git_in(*seed, "log -p " + shell_word("refs/heads/" + branch) + " --not --remotes=origin"), found.error()));
      continue;
    }
    if (found->empty()) continue;
    ++with_secrets;
    std::set<std::string> files;
    for (const CommittedSecret& secret : *found) files.insert(secret.finding.file);
    check.problems.push_back(
        {secrets_problem(agent, *found), rewrite_fix(agent, found->front().commit + "~1", files, sync)});
  }
  const std::string of_agents = std::to_string(agents) + (agents == 1 ? " agent" : " agents");
  check.detail = with_secrets == 0 ? "no secret in the commits not on the remote of " + of_agents
                                   : "secrets in the commits not on the remote of " + std::to_string(with_secrets) +
                                         " of " + of_agents;
  return check;
}

}  // namespace qel
