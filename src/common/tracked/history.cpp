/*
 * Answers questions about one agent's branch and restores files from it, by running git commands
 * and reading their output. The branch is looked up first and its tip kept as a commit id;
 * revision texts are then resolved against that tip, so the steps of one call see one history. A
 * failed git run becomes a HistoryError of kind Tracked, except where a non-zero exit means that
 * the thing asked for does not exist. Restoring alone writes: it takes hold of the worktree, reads
 * the branch again, refuses if files it would touch have uncommitted changes, then writes and
 * commits.
 */
#include "qel/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/git/private_repo.hpp"
#include "common/git/seed_query.hpp"
#include "common/home/existing_seed.hpp"
#include "common/platform/clock.hpp"
#include "common/platform/text.hpp"
#include "common/tracked/commit_entry.hpp"
#include "common/tracked/git_failure.hpp"
#include "common/tracked/kind.hpp"
#include "common/tracked/revision_text.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Kind = HistoryError::Kind;

// Digits of the id shown in a restore's subject; the body of that message gives the id in full.
constexpr std::size_t kShortSha = 10;
// More paths than this are counted in a restore's subject, not listed.
constexpr std::size_t kPathsInSubject = 3;

// `text` is the input at fault, which to_string puts into the message.
HistoryError failure(Kind kind, std::string_view text = {}) { return {kind, std::string(text), {}, {}}; }
HistoryError tracked_failure(TrackedError error) { return {Kind::Tracked, {}, {}, std::move(error)}; }
// Goes through tracked_error_from, so a git that cannot be started also sets off the warning
// written once per process.
HistoryError git_failure(const GitError& error) { return tracked_failure(tracked_error_from(error)); }

// A git command in the bare repository or a worktree, its paths read as
// literal paths ("*.md" names the file of that name), its output as git
// wrote it.
std::expected<std::string, GitError> git_in(const fs::path& dir, const std::vector<std::string>& args) {
  // A blob's bytes and the last line break of a diff have to reach the caller unchanged, hence the
  // raw output.
  return run_private_git(platform::path_to_text(dir), args, std::nullopt, kSeedQueryLimit,
                         GitOptions{.set_env = {{"GIT_LITERAL_PATHSPECS", "1"}}, .raw_output = true});
}

// `args`, then "--" and `paths`.
std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  // The "--" keeps a path such as "-p" from being read as an option. With nothing after it git
  // applies no path limit, so an empty list stands for every file.
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// The entries of a listing whose entries end with NUL.
std::vector<std::string_view> nul_entries(std::string_view text) {
  // The views point into the text they were cut from, so the string git returned must outlive
  // them.
  std::vector<std::string_view> entries;
  while (!text.empty()) entries.push_back(platform::take_line(text, '\0'));
  return entries;
}

// Puts each path in the form inside_path gives and fails at the first one outside the worktree. An
// empty result means no limit, so a path naming the worktree itself discards the others gathered
// so far.
std::expected<std::vector<std::string>, HistoryError> inside_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> normal;
  for (const std::string& path : paths) {
    auto inside = inside_path(path);
    if (!inside) return std::unexpected(failure(Kind::OutsideWorktree, path));
    // The worktree itself stands for every file, as no path does.
    if (inside->empty()) return std::vector<std::string>{};
    normal.push_back(*std::move(inside));
  }
  return normal;
}

// The repository and the agent's branch, checked to exist.
struct Branch {
  fs::path seed;
  std::string ref;  // "refs/heads/a-<id>"
  // Lookups start from this id and not from `ref`, so a branch that moves meanwhile does not
  // change their answer.
  std::string tip;  // the tip's commit id
};

// The id is checked before it becomes part of a ref name. A repository that does not exist and a
// branch missing from it give the same NoBranch error, since to the caller both mean that there is
// no history.
std::expected<Branch, HistoryError> agent_branch(std::string_view agent_id) {
  if (!is_valid_id(agent_id)) return std::unexpected(failure(Kind::InvalidId, agent_id));
  const auto seed = existing_seed();
  if (!seed) return std::unexpected(failure(Kind::NoBranch, agent_id));
  const std::string ref = "refs/heads/" + branch_name(TrackedKind::Agent, agent_id);
  auto tip = query_seed(*seed, {"rev-parse", "-q", "--verify", ref + "^{commit}"});
  if (!tip) {
    // With --verify a missing ref makes git exit non-zero. A timeout or a git that did not start
    // says nothing about the branch, and is reported as itself.
    if (tip.error().kind == GitError::Kind::NonZero) return std::unexpected(failure(Kind::NoBranch, agent_id));
    return std::unexpected(git_failure(tip.error()));
  }
  return Branch{*seed, ref, *std::move(tip)};
}

// The commits of the branch, newest first, each with its committer time.
struct TimedCommit {
  std::int64_t time = 0;
  std::string sha;
};

// Each line is "<seconds> <commit id>": "1700000000 1a2b3c" gives time 1700000000 and id "1a2b3c".
// Lines of another shape are skipped.
std::expected<std::vector<TimedCommit>, HistoryError> branch_commits(const Branch& branch) {
  auto listed = query_seed(branch.seed, {"rev-list", "--timestamp", branch.tip, "--"});
  if (!listed) return std::unexpected(git_failure(listed.error()));
  std::vector<TimedCommit> commits;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::string_view line = platform::take_line(rest);
    const std::size_t space = line.find(' ');
    // Without a space this takes the whole line, as substr stops at the end; the check below then
    // drops it.
    const auto time = parse_number<std::int64_t>(line.substr(0, space));
    if (space != std::string_view::npos && time) commits.push_back({*time, std::string(line.substr(space + 1))});
  }
  return commits;
}

// Compares the prefix with the branch's own commits instead of asking git to expand it, so objects
// elsewhere in the repository neither match nor make it ambiguous.
std::expected<std::string, HistoryError> commit_by_prefix(const Branch& branch, const std::string& prefix) {
  auto commits = branch_commits(branch);
  if (!commits) return std::unexpected(commits.error());
  std::optional<std::string> found;
  for (const TimedCommit& commit : *commits) {
    if (!commit.sha.starts_with(prefix)) continue;
    // The search goes on after the first match because a second one must be an error, not a silent
    // choice of the newer.
    if (found) return std::unexpected(failure(Kind::AmbiguousRevision, prefix));
    found = commit.sha;
  }
  if (!found) return std::unexpected(failure(Kind::UnknownRevision, prefix));
  return *found;
}

// The newest commit made at or before `time`; of two made in the same
// second, the one later on the branch.
std::expected<std::string, HistoryError> commit_by_time(const Branch& branch, Seconds time, std::string_view text) {
  auto commits = branch_commits(branch);
  if (!commits) return std::unexpected(commits.error());
  const std::int64_t limit = time.time_since_epoch().count();
  const TimedCommit* newest = nullptr;
  for (const TimedCommit& commit : *commits) {
    // The whole list is searched, as committer times need not fall steadily along a branch. The
    // strict ">" keeps the first of equal times, which is the later commit: with limit 200 and
    // times 250, 180, 180, 90 the first 180 wins.
    if (commit.time <= limit && (newest == nullptr || commit.time > newest->time)) newest = &commit;
  }
  if (newest == nullptr) return std::unexpected(failure(Kind::BeforeFirstCommit, text));
  return newest->sha;
}

// "~N" follows first parents from the tip, and ~0 is the tip itself. On a straight branch of three
// commits ~2 is the first commit, and ~3 makes git exit non-zero, which becomes UnknownRevision.
std::expected<std::string, HistoryError> commit_back(const Branch& branch, std::uint32_t back, std::string_view text) {
  auto found =
      query_seed(branch.seed, {"rev-parse", "-q", "--verify", branch.tip + "~" + std::to_string(back) + "^{commit}"});
  if (found) return *std::move(found);
  if (found.error().kind == GitError::Kind::NonZero) return std::unexpected(failure(Kind::UnknownRevision, text));
  return std::unexpected(git_failure(found.error()));
}

// The form of the text alone decides the lookup, and a failed lookup is not tried again as another
// form.
std::expected<std::string, HistoryError> resolve_on(const Branch& branch, std::string_view text) {
  const auto read = read_revision_text(text);
  if (!read) return std::unexpected(failure(Kind::NotARevision, text));
  switch (read->form) {
    case RevisionText::Form::Back: return commit_back(branch, read->back, text);
    case RevisionText::Form::Prefix: return commit_by_prefix(branch, read->prefix);
    case RevisionText::Form::Time: break;
  }
  return commit_by_time(branch, read->time, text);
}

// The message may hold line breaks, so the entry is ended by NUL (-z) and cut there before it is
// read.
std::expected<AgentCommit, HistoryError> commit_of(const Branch& branch, const std::string& sha) {
  auto shown = git_in(branch.seed, {"log", "-1", "-z", std::string(kCommitFormat), sha, "--"});
  if (!shown) return std::unexpected(git_failure(shown.error()));
  std::string_view text = *shown;
  auto commit = read_commit_entry(platform::take_line(text, '\0'));
  if (!commit) return std::unexpected(tracked_failure(TrackedError::git_failed("git showed no commit " + sha)));
  return *std::move(commit);
}

std::expected<AgentCommit, HistoryError> resolve_commit(const Branch& branch, std::string_view text) {
  auto sha = resolve_on(branch, text);
  if (!sha) return std::unexpected(sha.error());
  return commit_of(branch, *sha);
}

// The two trees a span compares: commit ids, or the empty tree before the
// branch's first commit.
struct Ends {
  std::string from;
  std::string to;
};

// Asks git for the id instead of keeping a constant, so that it fits the hash the repository uses.
// Without -w hash-object writes no object.
std::expected<std::string, HistoryError> empty_tree(const Branch& branch) {
  auto tree = run_private_git(platform::path_to_text(branch.seed), {"hash-object", "-t", "tree", "--stdin"}, "",
                              kSeedQueryLimit);
  if (!tree) return std::unexpected(git_failure(tree.error()));
  return *std::move(tree);
}

// A missing `to` means the tip, and a missing `from` means the first parent of `to`. So a span
// with neither shows what the last commit changed, and one with just `to` = "~1" compares ~2 with
// ~1.
std::expected<Ends, HistoryError> ends_of(const Branch& branch, const ChangeSpan& span) {
  auto to = span.to ? resolve_on(branch, *span.to) : std::expected<std::string, HistoryError>(branch.tip);
  if (!to) return std::unexpected(to.error());
  if (span.from) {
    auto from = resolve_on(branch, *span.from);
    if (!from) return std::unexpected(from.error());
    return Ends{*std::move(from), *std::move(to)};
  }
  auto parent = query_seed(branch.seed, {"rev-parse", "-q", "--verify", *to + "^1^{commit}"});
  if (parent) return Ends{*std::move(parent), *std::move(to)};
  // A non-zero exit means that `to` is a first commit without a parent. Another failure must not
  // be taken for that, or the commit would seem to have added all its files.
  if (parent.error().kind != GitError::Kind::NonZero) return std::unexpected(git_failure(parent.error()));
  auto empty = empty_tree(branch);
  if (!empty) return std::unexpected(empty.error());
  return Ends{*std::move(empty), *std::move(to)};
}

// A span of the agent's history resolved: its branch, its two commits and
// its paths, each checked.
struct ResolvedSpan {
  Branch branch;
  Ends ends;
  std::vector<std::string> paths;
};

// Paths are checked first because that needs no git run; when several inputs are wrong, this order
// decides which error the caller sees.
std::expected<ResolvedSpan, HistoryError> resolve_span(std::string_view agent_id, const ChangeSpan& span) {
  auto paths = inside_paths(span.paths);
  if (!paths) return std::unexpected(paths.error());
  auto branch = agent_branch(agent_id);
  if (!branch) return std::unexpected(branch.error());
  auto ends = ends_of(*branch, span);
  if (!ends) return std::unexpected(ends.error());
  return ResolvedSpan{*std::move(branch), *std::move(ends), *std::move(paths)};
}

// Statuses other than "A" and "D", such as "M" for new content or "T" for a changed file type,
// count as Changed.
FileChange::Kind change_kind(std::string_view status) {
  if (status == "A") return FileChange::Kind::Added;
  if (status == "D") return FileChange::Kind::Deleted;
  return FileChange::Kind::Changed;
}

// The files that differ from one end to the other.
std::expected<std::vector<FileChange>, HistoryError> changes_between(const Branch& branch, const Ends& ends,
                                                                     const std::vector<std::string>& paths) {
  // With --no-renames a moved file appears as one deletion and one addition, so each status is
  // followed by exactly one path. The pairing below depends on that. The -r lists files inside
  // directories rather than the directories.
  auto listed = git_in(
      branch.seed, with_paths({"diff-tree", "-r", "-z", "--no-renames", "--name-status", ends.from, ends.to}, paths));
  if (!listed) return std::unexpected(git_failure(listed.error()));
  const std::vector<std::string_view> entries = nul_entries(*listed);
  std::vector<FileChange> changes;
  // "M", "notes.md", "A", "new.md" gives two changes; the bound leaves out a status at the end
  // that has no path.
  for (std::size_t at = 0; at + 1 < entries.size(); at += 2) {
    changes.push_back({change_kind(entries[at]), std::string(entries[at + 1])});
  }
  return changes;
}

std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const FileChange& change : changes) paths.push_back(change.path);
  return paths;
}

std::string short_sha(std::string_view sha) { return std::string(sha.substr(0, kShortSha)); }

// "restore notes.md as of 1a2b3c4d5e", then the restored commit's id, time
// and subject.
std::string restore_message(const std::vector<std::string>& paths, const AgentCommit& revision) {
  std::string what = "every file";
  // `paths` are those asked for, not the files that changed. Three are listed by name, four become
  // "4 paths", and none leaves "every file". Names go through printable so that a line break in
  // one cannot split the subject.
  if (paths.size() > kPathsInSubject) {
    what = std::to_string(paths.size()) + " paths";
  } else if (!paths.empty()) {
    what.clear();
    for (const std::string& path : paths) what += (what.empty() ? "" : ", ") + printable(path);
  }
  return "restore " + what + " as of " + short_sha(revision.commit.sha) + "\n\nThe files as they were at commit " +
         revision.commit.sha + " (" + revision.commit.time + "): " + revision.commit.subject;
}

// The files among `paths` that differ from the worktree's last commit:
// changed, deleted or staged, and files there that were never committed.
std::expected<std::vector<std::string>, HistoryError> uncommitted(const fs::path& worktree,
                                                                  const std::vector<std::string>& paths) {
  // Untracked files are listed one by one, not as their directory, so that the error can name
  // them. Without --no-renames a rename entry would carry a second path with no status before it,
  // and the loop below would misread it.
  auto listed = git_in(
      worktree,
      with_paths({"status", "--porcelain=v1", "-z", "--no-renames", "--untracked-files=all", "--ignored=no"}, paths));
  if (!listed) return std::unexpected(git_failure(listed.error()));
  std::vector<std::string> found;
  // Each entry is "XY <path>".
  for (const std::string_view entry : nul_entries(*listed)) {
    // Two status letters and a space come before the path, so " M notes.md" gives "notes.md".
    if (entry.size() > 3) found.emplace_back(entry.substr(3));
  }
  return found;
}

// The restore itself in the held worktree: the files as they were at
// `revision`, committed.
std::expected<Restored, HistoryError> restore_held(HeldWorktree held, const Branch& branch, std::string_view agent_id,
                                                   std::string_view revision, const std::vector<std::string>& paths,
                                                   const RestoreOptions& options) {
  // Works in the order resolve, compare, check, write, commit, so that each refusal comes before
  // the first write. `held` is taken by value: the hold ends with the commit, or on an earlier
  // return.
  auto restored = resolve_commit(branch, revision);
  if (!restored) return std::unexpected(restored.error());
  // Compared from the tip to the revision, so the kinds tell what the restore will do: Added is a
  // file it brings back, Deleted one it removes.
  auto changes = changes_between(branch, {branch.tip, restored->commit.sha}, paths);
  if (!changes) return std::unexpected(changes.error());
  // This return also protects the calls below, where an empty list of paths would mean the whole
  // worktree.
  if (changes->empty()) return std::unexpected(failure(Kind::NothingToRestore, revision));
  const std::vector<std::string> changed = paths_of(*changes);
  auto dirty = uncommitted(held.path(), changed);
  if (!dirty) return std::unexpected(dirty.error());
  if (!dirty->empty()) return std::unexpected(HistoryError{Kind::UncommittedChanges, {}, *std::move(dirty), {}});
  // A dry run stops here, after the checks, so it meets the same refusals as a real one. Its empty
  // last field says that no commit was made.
  if (options.dry_run) return Restored{*std::move(restored), *std::move(changes), {}};

  const fs::path worktree = held.path();
  // git restore removes tracked files that the source lacks, so deletions are carried out here
  // too. With --worktree alone the index keeps its state until the commit.
  if (auto written =
          git_in(worktree, with_paths({"restore", "--source=" + restored->commit.sha, "--worktree"}, changed));
      !written) {
    return std::unexpected(git_failure(written.error()));
  }
  // Commits the files that differ, while the message names the paths asked for. The call consumes
  // `held`, which must not be used after it.
  auto committed = std::move(held).commit(changed, restore_message(paths, *restored));
  if (!committed) {
    // The files were as last committed: they are again, written while no
    // other process works there (the commit ended the hold). Each file the
    // restore wrote goes first: the failed commit left the index as it
    // found it, whose record of a file's size and time may still match
    // what the restore wrote, and git would take that file for unchanged.
    // A file the tip lacks stays gone; the others git writes anew.
    if (auto again = hold_agent_worktree(agent_id, options.wait)) {
      std::vector<std::string> at_tip;
      for (const FileChange& change : *changes) {
        std::error_code ignored;
        // A file of kind Deleted is already gone; removing a missing file is no error.
        fs::remove(again->path() / platform::path_from_text(change.path), ignored);
        // Added is relative to the tip, so such a file is not in HEAD, and naming it to git below
        // would make the command fail.
        if (change.kind != FileChange::Kind::Added) at_tip.push_back(change.path);
      }
      // git restore refuses to run without a path, which is the case when the restore had only
      // added files.
      if (!at_tip.empty()) {
        (void)git_in(again->path(), with_paths({"restore", "--source=HEAD", "--staged", "--worktree"}, at_tip));
      }
    }
    return std::unexpected(tracked_failure(committed.error()));
  }
  // The commit is already made, so failing to read its id does not turn the restore into an error;
  // the id is left empty instead.
  auto tip = query_seed(branch.seed, {"rev-parse", "-q", "--verify", branch.ref});
  return Restored{*std::move(restored), *std::move(changes), tip ? *std::move(tip) : std::string()};
}

}  // namespace

// Input is shown quoted or through printable, so control characters in it appear as escapes or
// spaces.
std::string to_string(const HistoryError& error) {
  const std::string text = quote(error.text);
  switch (error.kind) {
    case Kind::InvalidId: return "invalid id: " + text;
    case Kind::NoBranch: return "agent " + printable(error.text) + " has no branch in the tracked repository";
    case Kind::NotARevision: return "not a revision: " + text + " (a commit id of 4 or more hex digits, ~N or a time)";
    case Kind::UnknownRevision: return "no commit of the agent's branch is " + text;
    case Kind::AmbiguousRevision:
      return "more than one commit of the agent's branch begins with " + text + "; give more digits";
    case Kind::BeforeFirstCommit: return "the agent's first commit was made after " + text;
    case Kind::NotATime: return "not a time: " + text + " (RFC 3339, such as 2026-05-04T09:15:02Z)";
    case Kind::OutsideWorktree: return "not a path inside the agent's worktree: " + text;
    case Kind::NotAFile: return text + " is a directory there";
    case Kind::UncommittedChanges: {
      std::string paths;
      for (const std::string& path : error.paths) paths += (paths.empty() ? "" : ", ") + printable(path);
      return "uncommitted changes in " + paths + "; nothing was restored (commit them first)";
    }
    case Kind::NothingToRestore: return "nothing to restore: the files are as they were at " + text;
    // The wrapped error has its own wording, used below.
    case Kind::Tracked: break;
  }
  return qel::to_string(error.tracked);
}

// A commit id is looked up among the commits reachable from this agent's tip; one found just on
// another branch is unknown here.
std::expected<AgentCommit, HistoryError> resolve_agent_revision(std::string_view agent_id, std::string_view revision) {
  auto branch = agent_branch(agent_id);
  if (!branch) return std::unexpected(branch.error());
  return resolve_commit(*branch, revision);
}

// Has three outcomes: the file's bytes, nullopt when the revision has no such file, or an error.
// An empty file gives an empty string, so callers must tell that from nullopt.
std::expected<std::optional<std::string>, HistoryError> read_agent_file(std::string_view agent_id,
                                                                        std::string_view revision,
                                                                        std::string_view path) {
  const auto inside = inside_path(path);
  // An empty path is the worktree itself, which cannot be read as a file.
  if (!inside || inside->empty()) return std::unexpected(failure(Kind::OutsideWorktree, path));
  auto branch = agent_branch(agent_id);
  if (!branch) return std::unexpected(branch.error());
  auto sha = resolve_on(*branch, revision);
  if (!sha) return std::unexpected(sha.error());
  // "<mode> <type> <object>\t<path>", or nothing when it was not there.
  auto entry = git_in(branch->seed, {"ls-tree", "-z", *sha, "--", *inside});
  if (!entry) return std::unexpected(git_failure(entry.error()));
  std::string_view text = *entry;
  const std::string_view line = platform::take_line(text, '\0');
  if (line.empty()) return std::nullopt;
  // In "100644 blob 1a2b\tnotes.md" the tab is at 16, the type starts at 7 and the object at 12,
  // so the id is the 4 characters from 12.
  const std::size_t tab = line.find('\t');
  const std::size_t type = line.find(' ') + 1;
  // An entry of another name is not the file asked for, and counts as absent.
  if (tab == std::string_view::npos || line.substr(tab + 1) != *inside) return std::nullopt;
  if (line.substr(type).starts_with("tree")) return std::unexpected(failure(Kind::NotAFile, path));
  const std::size_t object = line.find(' ', type) + 1;
  // Read by object id, so the bytes belong to the entry just examined. A symbolic link is a blob
  // as well, and gives the path it points to.
  auto bytes = git_in(branch->seed, {"cat-file", "blob", std::string(line.substr(object, tab - object))});
  if (!bytes) return std::unexpected(git_failure(bytes.error()));
  return *std::move(bytes);
}

// Uses the same span, -r and --no-renames as agent_change_text, so the list and the diff cover the
// same files.
std::expected<std::vector<FileChange>, HistoryError> list_agent_changes(std::string_view agent_id,
                                                                        const ChangeSpan& span) {
  auto resolved = resolve_span(agent_id, span);
  if (!resolved) return std::unexpected(resolved.error());
  return changes_between(resolved->branch, resolved->ends, resolved->paths);
}

std::expected<std::string, HistoryError> agent_change_text(std::string_view agent_id, const ChangeSpan& span,
                                                           bool colour) {
  // Colour has to be asked for outright, as git's automatic choice would leave it out when the
  // output is not a terminal.
  auto resolved = resolve_span(agent_id, span);
  if (!resolved) return std::unexpected(resolved.error());
  const Ends& ends = resolved->ends;
  auto text = git_in(resolved->branch.seed, with_paths({"diff-tree", "-r", "-p", "--no-renames",
                                                        colour ? "--color=always" : "--no-color", ends.from, ends.to},
                                                       resolved->paths));
  if (!text) return std::unexpected(git_failure(text.error()));
  return *std::move(text);
}

// Checks the input and the branch, takes hold of the worktree, and hands over to restore_held.
std::expected<Restored, HistoryError> restore_agent_files(std::string_view agent_id, std::string_view revision,
                                                          const std::vector<std::string>& paths,
                                                          RestoreOptions options) {
  auto inside = inside_paths(paths);
  if (!inside) return std::unexpected(inside.error());
  if (!is_valid_id(agent_id)) return std::unexpected(failure(Kind::InvalidId, agent_id));
  // Refused before the worktree is made or held.
  if (!read_revision_text(revision)) return std::unexpected(failure(Kind::NotARevision, revision));
  if (auto branch = agent_branch(agent_id); !branch) return std::unexpected(branch.error());
  auto held = hold_agent_worktree(agent_id, options.wait);
  if (!held) return std::unexpected(tracked_failure(held.error()));
  // Read again under the hold: no commit or sync moves the branch now.
  auto branch = agent_branch(agent_id);
  // The revision is resolved against this second reading: if a commit landed during the wait for
  // the hold, "~1" counts from the new tip.
  if (!branch) return std::unexpected(branch.error());
  // The id and options go along because a failed commit makes restore_held take the hold a second
  // time.
  return restore_held(*std::move(held), *branch, agent_id, revision, *inside, options);
}

// Lists commits newest first. Times and paths are checked before git runs, and the filters on time
// and machine are applied here to what git printed.
std::expected<std::vector<AgentCommit>, HistoryError> agent_history(std::string_view agent_id,
                                                                    const HistoryFilter& filter) {
  std::optional<Seconds> since;
  std::optional<Seconds> until;
  // Parses both bounds the same way; a bound that was not given stays empty and limits nothing.
  for (const auto& [text, time] : {std::pair{&filter.since, &since}, std::pair{&filter.until, &until}}) {
    if (!*text) continue;
    *time = parse_time(**text);
    if (!*time) return std::unexpected(failure(Kind::NotATime, **text));
  }
  auto paths = inside_paths(filter.paths);
  if (!paths) return std::unexpected(paths.error());
  auto branch = agent_branch(agent_id);
  if (!branch) return std::unexpected(branch.error());
  std::vector<std::string> args{"log", "-z", std::string(kCommitFormat), branch->tip};
  // Without a filter of its own, git stops at the count.
  if (!since && !until && !filter.machine) args.push_back("--max-count=" + std::to_string(filter.max_count));
  auto listed = git_in(branch->seed, with_paths(std::move(args), *paths));
  if (!listed) return std::unexpected(git_failure(listed.error()));
  std::vector<AgentCommit> commits;
  for (const std::string_view entry : nul_entries(*listed)) {
    // Needed when git was given no count: the filters below drop entries, so just the kept ones
    // may be counted. Tested before adding, so a count of 0 gives an empty list.
    if (commits.size() == filter.max_count) break;
    auto commit = read_commit_entry(entry);
    if (!commit) continue;
    const auto made = parse_rfc3339(commit->commit.time);
    // Both bounds are inclusive: a commit made exactly at `since` or `until` stays.
    if ((since && made < since) || (until && made > until)) continue;
    // A commit whose message has no work context names no machine, so it is dropped when one is
    // asked for.
    if (filter.machine && (!commit->context || commit->context->machine != *filter.machine)) continue;
    commits.push_back(*std::move(commit));
  }
  return commits;
}

}  // namespace qel
