#include "common/git/repo_files.hpp"

#include <algorithm>
#include <cctype>

#include "common/platform/env.hpp"
#include "common/platform/file.hpp"
#include "common/platform/text.hpp"

namespace qel::files {

namespace fs = std::filesystem;
namespace {

std::unexpected<NotFromFiles> ask_git() { return std::unexpected(NotFromFiles{}); }

bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A reference name that names a file below the repository: "refs/" and
// components that are neither empty nor "." or "..".
bool is_plain_ref_name(std::string_view name) {
  if (!name.starts_with("refs/") || name.find('\\') != std::string_view::npos) return false;
  while (!name.empty()) {
    const std::string_view part = platform::take_line(name, '/');
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// What a file that may be missing holds: its text, nothing when there is
// no file, or NotFromFiles when it cannot be read (or is no file).
std::expected<std::optional<std::string>, NotFromFiles> optional_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error || status.type() != fs::file_type::regular) return ask_git();
  auto text = platform::read_file(path);
  if (!text) return ask_git();
  return *std::move(text);
}

// The text of a loose reference or HEAD file without its line feed.
std::string_view one_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The id packed-refs gives `name`: each line "<id> <name>", a peeled
// line "^<id>" after a tag, a header "# pack-refs with: ...".
std::expected<std::optional<std::string>, NotFromFiles> packed_ref(std::string_view packed, std::string_view name) {
  while (!packed.empty()) {
    const std::string_view line = platform::take_line(packed);
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !is_object_id(line.substr(0, space))) return ask_git();
    if (line.substr(space + 1) == name) return std::string(line.substr(0, space));
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Text the library's runs add to every repository's configuration.
bool configuration_from_environment() {
  const auto parameters = platform::get_env("GIT_CONFIG_PARAMETERS");
  return (parameters && !parameters->empty()) || platform::get_env("GIT_CONFIG_COUNT").has_value();
}

}  // namespace

std::expected<std::optional<std::string>, NotFromFiles> ref_commit(const fs::path& git_dir, std::string_view name) {
  // A repository that keeps its references in a reftable has no files of
  // this form.
  if (!is_plain_ref_name(name) || platform::entry_exists(git_dir / "reftable")) return ask_git();
  auto loose = optional_file(git_dir / platform::path_from_text(std::string(name)));
  if (!loose) return ask_git();
  if (*loose) {
    const std::string_view id = one_line(**loose);
    if (!is_object_id(id)) return ask_git();  // a symbolic reference, or a file being written
    return std::string(id);
  }
  auto packed = optional_file(git_dir / "packed-refs");
  if (!packed) return ask_git();
  if (!*packed) return std::nullopt;
  return packed_ref(**packed, name);
}

std::expected<std::optional<std::string>, NotFromFiles> head_commit(const LinkedWorktree& worktree) {
  const fs::path seed = worktree.admin.parent_path().parent_path();
  auto head = optional_file(worktree.admin / "HEAD");
  if (!head || !*head) return ask_git();
  const std::string_view text = one_line(**head);
  if (is_object_id(text)) return std::string(text);
  constexpr std::string_view kSymbolic = "ref: ";
  if (!text.starts_with(kSymbolic)) return ask_git();
  return ref_commit(seed, text.substr(kSymbolic.size()));
}

std::expected<std::string, NotFromFiles> origin_url_setting(const fs::path& seed) {
  if (configuration_from_environment()) return ask_git();
  auto config = optional_file(seed / "config");
  if (!config || !*config) return ask_git();
  return origin_url_in(**config);
}

std::expected<std::string, NotFromFiles> origin_url_in(std::string_view config) {
  // A backslash continues a line or escapes a character, and quotes change
  // what a value holds: nothing of either is read here.
  if (!platform::is_valid_utf8(config) || config.find('\\') != std::string_view::npos) return ask_git();
  std::string section;
  std::string subsection;
  std::optional<std::string> url;
  while (!config.empty()) {
    const std::string_view line = platform::trim(platform::take_line(config));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (!line.ends_with(']')) return ask_git();
      std::string_view inner = line.substr(1, line.size() - 2);
      subsection.clear();
      if (const std::size_t quote = inner.find('"'); quote != std::string_view::npos) {
        const std::string_view quoted = inner.substr(quote);
        if (quoted.size() < 2 || !quoted.ends_with('"')) return ask_git();
        subsection = quoted.substr(1, quoted.size() - 2);
        if (subsection.find('"') != std::string::npos) return ask_git();
        inner = platform::trim(inner.substr(0, quote));
      } else if (inner.find('.') != std::string_view::npos) {
        return ask_git();  // the older "[remote.origin]" form
      }
      section = lower(inner);
      // Settings read from elsewhere could set origin's URL too.
      if (section == "include" || section == "includeif") return ask_git();
      continue;
    }
    const bool origin = section == "remote" && subsection == "origin";
    const std::size_t equals = line.find('=');
    const std::string key = lower(platform::trim(line.substr(0, equals)));
    if (section == "extensions" && key == "worktreeconfig") return ask_git();  // config.worktree may set it
    if (!origin || key != "url") continue;
    if (equals == std::string_view::npos) return ask_git();
    const std::string_view value = platform::trim(line.substr(equals + 1));
    // A comment, quotes or a tab (which git reads as a space) in the value.
    if (value.find_first_of("\"#;\t") != std::string_view::npos) return ask_git();
    url = std::string(value);
  }
  if (!url) return ask_git();
  return *std::move(url);
}

}  // namespace qel::files
