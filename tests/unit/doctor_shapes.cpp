#include "doctor_shapes.hpp"

#include <chrono>

#include "common/home/settings_document.hpp"
#include "common/platform/text.hpp"
#include "common/sync/push_protection.hpp"
#include "qel/secret_guard.hpp"
#include "secret_samples.hpp"

namespace qel {

void PrintTo(const DoctorProblem& problem, std::ostream* out) {
  *out << "{text: \"" << problem.text << "\", fix: \"" << problem.fix << "\"}";
}

}  // namespace qel

namespace qel::test {
namespace {

using platform::path_to_text;

std::string in_quotes(const fs::path& path) { return "'" + path_to_text(path) + "'"; }

// An environment variable set for as long as the problem is held.
std::shared_ptr<void> env(const std::string& name, const std::string& value) {
  return std::make_shared<ScopedEnv>(name, value);
}

// A global git configuration of `content`, in force while held.
std::shared_ptr<void> global_config(const AgentHome& home, const std::string& content) {
  const fs::path file = home.home.path() / "gitconfig";
  write_text(file, content);
  return env("GIT_CONFIG_GLOBAL", path_to_text(file));
}

const std::string kRewrite = "qel sync enable URL (or: qel sync disable)";

// The fix that squashes agent tolvo's commits from `base` on without secrets.
std::string rewrite_fix(const AgentHome& home, const std::string& files, const std::string& base) {
  const std::string worktree = in_quotes(home.worktree("tolvo"));
  std::string staged;
  for (std::string_view rest = files; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    staged += " '" + std::string(rest.substr(0, comma)) + "'";
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return "take the secrets out of " + files + " in " + worktree + ", then: git -C " + worktree + " reset --soft '" +
         base + "' && git -C " + worktree + " add --" + staged + " && git -C " + worktree +
         " -c 'user.name=qel-bootstrap' -c 'user.email=qel-bootstrap@localhost' commit -m 'Rewritten without "
         "secrets' && QEL_HOME=" +
         in_quotes(home.home.path()) + " qel sync 'tolvo' --now";
}

}  // namespace

const std::vector<DoctorShape>& doctor_shapes() {
  static const std::vector<DoctorShape> shapes{
      {"seed without main", "seed",
       [](const AgentHome& home) {
         const std::string root = git_ok(home.seed(), {"rev-list", "--max-parents=0", "a-tolvo"});
         git_ok(home.seed(), {"update-ref", "-d", "refs/heads/main"});
         return MadeProblem{{"the tracked repository has no branch main, which new worktrees start from",
                             "git -C " + in_quotes(home.seed()) + " branch main '" + root + "'"}};
       }},
      {"HEAD names another branch", "seed",
       [](const AgentHome& home) {
         git_ok(home.seed(), {"symbolic-ref", "HEAD", "refs/heads/a-tolvo"});
         return MadeProblem{{"HEAD of the tracked repository names refs/heads/a-tolvo, not refs/heads/main",
                             "git -C " + in_quotes(home.seed()) + " symbolic-ref HEAD refs/heads/main"}};
       }},
      {"old index.lock", "index-locks",
       [](const AgentHome& home) {
         const fs::path lock = home.admin("tolvo") / "index.lock";
         write_text(lock, "");
         fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(2));
         return MadeProblem{{"stale index.lock (more than 60 s old) at " + path_to_text(lock) +
                                 ": git refuses to work in that worktree",
                             "rm " + in_quotes(lock)}};
       }},
      {"rebase in progress", "rebases",
       [](const AgentHome& home) {
         fs::create_directories(home.admin("tolvo") / "rebase-merge");
         return MadeProblem{{"a rebase is in progress in " + path_to_text(home.worktree("tolvo")) +
                                 ": the worktree is on no branch until it is aborted",
                             "git -C " + in_quotes(home.worktree("tolvo")) + " rebase --abort"}};
       }},
      {"stash entries an earlier sync made", "stashes",
       [](const AgentHome& home) {
         // Two of the sync's, with one of the user's own between them.
         const fs::path worktree = home.worktree("tolvo");
         const auto stash = [&](const std::string& file, const std::string& name) {
           write_text(worktree / file, file + "\n");
           git_ok(worktree, {"-c", "user.name=" + name, "-c", "user.email=x@y", "stash", "-q", "-u"});
         };
         stash("first.md", "qel-bootstrap");
         stash("mine.md", "me");
         stash("second.md", "qel-bootstrap");
         const std::string in = "git -C " + in_quotes(worktree);
         return MadeProblem{
             {"2 stash entries of a-tolvo hold files an earlier sync took out of " + path_to_text(worktree),
              in + " stash pop 'stash@{2}' && " + in + " stash pop 'stash@{0}'"}};
       }},
      {"worktree without its administrative directory", "worktrees",
       [](const AgentHome& home) {
         fs::remove_all(home.admin("tolvo"));
         const fs::path worktree = home.worktree("tolvo");
         return MadeProblem{{"the administrative directory of " + path_to_text(worktree) + " is missing (" +
                                 path_to_text(home.admin("tolvo")) + "): git cannot work there",
                             "mv " + in_quotes(worktree) + " " + in_quotes(path_to_text(worktree) + ".orphaned") +
                                 " && git -C " + in_quotes(home.seed()) + " worktree add " + in_quotes(worktree) +
                                 " 'a-tolvo'"}};
       }},
      {"worktree directory deleted", "worktrees",
       [](const AgentHome& home) {
         const fs::path worktree = home.worktree("tolvo");
         fs::remove_all(worktree);
         return MadeProblem{{"the worktree " + path_to_text(worktree) +
                                 " is gone (its directory was deleted); git still keeps its record",
                             "git -C " + in_quotes(home.seed()) + " worktree prune && git -C " +
                                 in_quotes(home.seed()) + " worktree add " + in_quotes(worktree) + " 'a-tolvo'"}};
       }},
      {"origin elsewhere", "origin",
       [](const AgentHome& home) {
         git_ok(home.seed(), {"remote", "set-url", "origin", "/srv/elsewhere.git"});
         return MadeProblem{
             {"origin of the tracked repository is /srv/elsewhere.git, not the sync remote the settings "
              "name (" +
                  path_to_text(home.remote()) + ")",
              "qel sync --now"}};
       }},
      {"unreadable settings.json", "settings",
       [](const AgentHome& home) {
         const fs::path settings = home.home.path() / "settings.json";
         fs::remove(settings);
         fs::create_directory(settings);
         return MadeProblem{{"settings.json is a directory; sync reads as unset",
                             "mv " + in_quotes(settings) + " " + in_quotes(path_to_text(settings) + ".unreadable")}};
       }},
      {"settings.json a link to nothing", "settings",
       [](const AgentHome& home) {
         const fs::path settings = home.home.path() / "settings.json";
         fs::remove(settings);
         const fs::path gone = home.home.path() / "dotfiles" / "qel.json";
         fs::create_symlink(gone, settings);
         return MadeProblem{{"settings.json is a symbolic link to " + path_to_text(gone) +
                                 ", which does not exist; sync reads as unset",
                             "rm " + in_quotes(settings) + " (or: put the file back at " + in_quotes(gone) + ")"}};
       }},
      {"settings.json a loop of links", "settings",
       [](const AgentHome& home) {
         const fs::path settings = home.home.path() / "settings.json";
         fs::remove(settings);
         fs::create_symlink("settings.json", settings);
         return MadeProblem{{"settings.json is a symbolic link that leads back to itself (a loop); sync reads as unset",
                             "rm " + in_quotes(settings)}};
       }},
      {"settings.json not an object", "settings",
       [](const AgentHome& home) {
         write_text(home.home.path() / "settings.json", "[1]");
         return MadeProblem{
             {"settings.json is not a JSON object; sync reads as unset (a save keeps the old content "
              "in settings.json.bak)",
              kRewrite}};
       }},
      {"sync record unreadable", "settings",
       [](const AgentHome& home) {
         write_text(home.home.path() / "settings.json", R"({"sync":{"state":"Enabled"}})");
         return MadeProblem{
             {"the \"sync\" member of settings.json is not a sync record; sync reads as unset", kRewrite}};
       }},
      {"unreadable settings.json.bak", "settings",
       [](const AgentHome& home) {
         const fs::path backup = home.home.path() / "settings.json.bak";
         fs::create_directory(backup);
         return MadeProblem{{"settings.json.bak cannot be read: Is a directory",
                             "mv " + in_quotes(backup) + " " + in_quotes(path_to_text(backup) + ".unreadable")}};
       }},
      {"home writable by anyone", "home",
       [](const AgentHome& home) {
         fs::permissions(home.home.path(), fs::perms::all);
         return MadeProblem{{"the home " + path_to_text(home.home.path()) +
                                 " can be written by anyone: they could replace the settings, the remote and the "
                                 "agents' files there",
                             "chmod go-w " + in_quotes(home.home.path())}};
       }},
      {"tracked root writable by its group", "home",
       [](const AgentHome& home) {
         const fs::path tracked = home.home.path() / "psyches" / "tracked";
         fs::permissions(tracked, fs::perms::group_write, fs::perm_options::add);
         return MadeProblem{{"the directory " + path_to_text(tracked) +
                                 " can be written by its group: they could replace the settings, the remote and the "
                                 "agents' files there",
                             "chmod go-w " + in_quotes(tracked)}};
       }},
      {"relative sync remote", "origin",
       [](const AgentHome&) {
         EXPECT_FALSE(save_sync_settings({.state = SyncState::Enabled, .remote_url = "rel/r.git"}));
         // origin follows the settings at the next worktree request.
         EXPECT_TRUE(ensure_agent_worktree("tolvo"));
         return MadeProblem{
             {"the sync remote rel/r.git is a relative path, which git reads from each worktree, where "
              "it names no repository: every sync fails",
              "qel sync enable <the repository's absolute path>"}};
       }},
      {"home is a file", "home",
       [](const AgentHome& home) {
         const fs::path file = home.home.path() / "a-file";
         write_text(file, "");
         return MadeProblem{{"the home " + path_to_text(file) + " (from QEL_HOME) is not a directory",
                             "export QEL_HOME=<a writable directory>"},
                            env("QEL_HOME", path_to_text(file))};
       }},
      {"home does not exist", "home",
       [](const AgentHome& home) {
         const fs::path missing = home.home.path() / "mistyped";
         return MadeProblem{{"the home " + path_to_text(missing) +
                                 " (from QEL_HOME) does not exist: nothing has been kept there yet, or QEL_HOME names "
                                 "another directory than meant",
                             "mkdir -p " + in_quotes(missing) + " (or: export QEL_HOME=<a writable directory>)"},
                            env("QEL_HOME", path_to_text(missing))};
       }},
      {"home cannot be made", "home",
       [](const AgentHome& home) {
         write_text(home.home.path() / "a-file", "");
         const fs::path under = home.home.path() / "a-file" / "home";
         return MadeProblem{
             {"the home " + path_to_text(under) + " (from QEL_HOME) cannot be made or read: Not a directory",
              "export QEL_HOME=<a writable directory>"},
             env("QEL_HOME", path_to_text(under))};
       }},
      {"git not on PATH", "git",
       [](const AgentHome& home) {
         fs::create_directories(home.home.path() / "empty");
         return MadeProblem{
             {"git --version: git cannot be started", "install git and put it on PATH (then: git --version)"},
             env("PATH", path_to_text(home.home.path() / "empty"))};
       }},
      {"a secret in a commit not on the remote", "secrets",
       [](const AgentHome& home) {
         // Committed while the guard was off.
         EXPECT_FALSE(save_secret_guard_settings({.enabled = false}));
         write_text(home.worktree("tolvo") / "notes.md", "keys\n" + secret_samples()[3].text + "\n");
         EXPECT_TRUE(commit_agent_files("tolvo", {"notes.md"}, "notes", std::chrono::seconds(10)));
         EXPECT_FALSE(save_secret_guard_settings({}));
         const std::string commit = git_ok(home.seed(), {"rev-parse", "a-tolvo"});
         return MadeProblem{
             {"a-tolvo has secrets in commits not on the remote: GitHub token in notes.md, line 2 "
              "(commit " +
                  commit.substr(0, 10) + "); a sync would push them",
              rewrite_fix(home, "notes.md", commit + "~1")}};
       }},
      {"a push refused for a secret", "secrets",
       [](const AgentHome& home) {
         const std::string commit = git_ok(home.seed(), {"rev-parse", "a-tolvo"});
         const PushRefusal refusal{
             "a-tolvo", "GitHub push protection", {{"a.md", 1, commit, "GitHub Personal Access Token"}}};
         SyncSettings record = load_sync_settings();
         record.consecutive_failures = 1;
         record.last_failure_ts = "2001-01-01T00:00:00Z";
         record.last_failure_reason = refusal_reason(refusal);
         EXPECT_FALSE(save_sync_settings(record));
         return MadeProblem{{to_string(refusal), rewrite_fix(home, "a.md", commit + "~1")}};
       }},
      {"secret guard settings unreadable", "secrets",
       [](const AgentHome& home) {
         const fs::path file = home.home.path() / "settings.json";
         write_text(file, settings_text_with_member(read_text(file), "secret_guard", 5).text);
         return MadeProblem{
             {"the \"secret_guard\" member of settings.json is not readable: the guard runs with its "
              "defaults (on, no path allowed)",
              "edit settings.json: \"secret_guard\": {\"enabled\": true, \"allowed_paths\": {}}"}};
       }},
      {"global excludes file", "git-config",
       [](const AgentHome& home) {
         return MadeProblem{{"core.excludesFile /etc/ignore (global config): git refuses to commit payload files its "
                             "rules ignore",
                             "git config --global --fixed-value --unset 'core.excludesFile' '/etc/ignore'"},
                            global_config(home, "[core]\n\texcludesFile = /etc/ignore\n")};
       }},
      {"remote rewritten", "git-config",
       [](const AgentHome& home) {
         const std::string remote = path_to_text(home.remote());
         return MadeProblem{{"url.mirror:.insteadOf " + remote + " (global config): rewrites the sync remote " + remote,
                             "git config --global --fixed-value --unset 'url.mirror:.insteadOf' " + in_quotes(remote)},
                            global_config(home, "[url \"mirror:\"]\n\tinsteadOf = " + remote + "\n")};
       }},
  };
  return shapes;
}

}  // namespace qel::test
