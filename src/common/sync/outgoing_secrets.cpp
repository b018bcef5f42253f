#include "common/sync/outgoing_secrets.hpp"

#include <algorithm>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "common/home/layout.hpp"
#include "common/platform/text.hpp"
#include "common/sync/worktree_git.hpp"
#include "qel/secret_guard.hpp"

namespace qel::sync {
namespace {

namespace fs = std::filesystem;

// The prefix of an agent's branch: "a-tolvo" is agent tolvo's.
constexpr std::string_view kAgentBranch = "a-";
constexpr std::string_view kAgentBranches = "refs/heads/a-*";
constexpr std::string_view kPathName = "the path of a file";
// The commits the remote lacks: of the branch, none that any of origin's
// branches holds.
constexpr std::string_view kNotOnRemote = "--remotes=origin";

fs::path scanned_file() { return layout::seed() / "qel-scanned-objects"; }

bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::unordered_set<std::string> scanned_objects() {
  std::unordered_set<std::string> scanned;
  std::ifstream file(scanned_file());
  // A line cut short by a writer at the same moment is no id and is passed over.
  for (std::string line; std::getline(file, line);) {
    if (is_object_id(line)) scanned.insert(line);
  }
  return scanned;
}

void remember_scanned(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::string lines;
  for (const std::string& id : ids) lines += id + "\n";
  std::ofstream file(scanned_file(), std::ios::app | std::ios::binary);
  file << lines;
}

std::optional<SecretFinding> first_finding(std::string_view text, std::string_view name) {
  auto found = find_secrets(text, name);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// An object a push would send, and the path under which it is reached.
struct Sent {
  std::string id;
  std::string path;
};

// The objects the remote lacks that have not been found clean before.
std::expected<std::vector<Sent>, GitError> unscanned_objects(const fs::path& worktree, std::string_view branch,
                                                             std::chrono::nanoseconds limit) {
  auto listed = run_in_worktree(worktree, {"rev-list", "--objects", branch, "--not", kNotOnRemote, "--"}, limit);
  if (!listed) return std::unexpected(listed.error());
  const std::unordered_set<std::string> scanned = scanned_objects();
  std::vector<Sent> sent;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::string_view line = platform::take_line(rest);
    // A commit comes without a path, a tree or a blob with the one it is
    // reached under.
    const std::size_t space = std::min(line.find(' '), line.size());
    std::string id(line.substr(0, space));
    if (!scanned.contains(id))
      sent.push_back({std::move(id), std::string(line.substr(std::min(space + 1, line.size())))});
  }
  return sent;
}

}  // namespace

std::expected<std::optional<OutgoingSecret>, GitError> first_outgoing_secret(std::string_view branch,
                                                                             const fs::path& worktree,
                                                                             std::chrono::nanoseconds limit) {
  const SecretGuardSettings guard = load_secret_guard_settings();
  if (!guard.enabled) return std::nullopt;
  const std::string agent = branch.starts_with(kAgentBranch) ? std::string(branch.substr(kAgentBranch.size())) : "";
  const auto sent = unscanned_objects(worktree, branch, limit);

  if (!sent) return std::unexpected(sent.error());
  if (sent->empty()) return std::nullopt;
  std::string ids;
  for (const Sent& object : *sent) ids += object.id + "\n";
  // One run reads them all: "<id> <type> <size>", the content, a line feed.
  const auto read = run_in_worktree(worktree, {"cat-file", "--batch"}, limit, ids);

  if (!read) return std::unexpected(read.error());
  std::string_view rest = *read;
  std::vector<std::string> clean;
  for (std::size_t i = 0; i < sent->size(); ++i) {
    const Sent& object = (*sent)[i];
    std::string_view header = platform::take_line(rest);
    const std::string_view id = platform::take_line(header, ' ');
    const std::string_view type = platform::take_line(header, ' ');
    // The runner gives the output as UTF-8, each invalid sequence replaced,
    // so the sizes git gives count other bytes: an object's content runs up
    // to the header of the next, whose id is known.
    const std::string next = i + 1 < sent->size() ? "\n" + (*sent)[i + 1].id + " " : std::string();
    const std::size_t end = next.empty() ? rest.size() : std::min(rest.find(next), rest.size());
    const std::string_view content = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (id != object.id) break;  // the answer is not what was asked: nothing more is trusted
    if (type == "commit") {
      // The message follows the commit's header lines and a blank line.
      const std::size_t blank = content.find("\n\n");
      const std::string_view message = blank == std::string_view::npos ? "" : content.substr(blank + 2);
      if (auto found = first_finding(message, "the message of commit " + object.id.substr(0, 10))) {
        return OutgoingSecret{*std::move(found), object.id};
      }
    } else if (type == "blob" && !allows_secret(guard, agent, object.path)) {
      if (auto found = first_finding(object.path, kPathName)) return OutgoingSecret{*std::move(found), {}};
      if (auto found = first_finding(content, object.path)) return OutgoingSecret{*std::move(found), {}};
    } else if (type == "blob") {
      continue;  // allowed here, not clean: scanned again wherever it goes
    }
    clean.push_back(object.id);
  }
  remember_scanned(clean);
  return std::nullopt;
}

std::string secret_place(const OutgoingSecret& secret) {
  const SecretFinding& found = secret.finding;
  return found.file + ", line " + std::to_string(found.line) + ": " + std::string(to_string(found.kind));
}

std::string to_string(const OutgoingSecret& secret, std::string_view branch) {
  return "secret found before the push: " + secret_place(secret) + "; nothing of " + std::string(branch) +
         " was pushed: " + std::string(kOutgoingSecretFix);
}

std::vector<std::string> secrets_held_back(const fs::path& seed, std::chrono::nanoseconds limit) {
  const auto branches = run_in_worktree(seed, {"for-each-ref", "--format=%(refname:short)", kAgentBranches}, limit);
  if (!branches) return {};
  std::vector<std::string> held;
  std::string_view rest = *branches;
  while (!rest.empty()) {
    const std::string branch(platform::take_line(rest));
    const auto found = first_outgoing_secret(branch, seed, limit);
    if (found && *found) {
      held.push_back(branch + " holds a secret in commits not on the remote: " + secret_place(**found) +
                     "; a sync will not push them: " + std::string(kOutgoingSecretFix));
    }
  }
  return held;
}

std::expected<void, GitError> hold_back_secrets(std::string_view branch, const fs::path& worktree,
                                                std::chrono::nanoseconds limit) {
  const auto found = first_outgoing_secret(branch, worktree, limit);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  return std::unexpected(GitError::non_zero(to_string(**found, branch)));
}

}  // namespace qel::sync
