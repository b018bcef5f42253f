#include "qel/home.hpp"

#include <expected>
#include <optional>
#include <utility>

#include "common/home/existing_seed.hpp"
#include "common/home/layout.hpp"
#include "common/home/private_file.hpp"
#include "common/platform/env.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

// The value of an environment variable when it is set, valid Unicode and
// not empty.
std::optional<std::string> usable_env(const std::string& name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

// The entries of the layout, relative to the home and to the tracked root.
const fs::path kSettingsFile = "settings.json";
const fs::path kTrackedRoot = fs::path("psyches") / "tracked";
const fs::path kSeed = "seed";

// Creates `path` with its parents unless something already exists there,
// each directory it makes the owner's only (0700) whatever the umask: the
// home holds the remote URL and every agent's files, and a directory others
// may write in would let them replace what the library reads. A failure is
// a fatal stop: `what`, ": " and the system's reason, with the path.
void ensure_directory(const fs::path& path, std::string_view what) {
  if (platform::entry_exists(path)) return;
  if (const std::error_code error = platform::create_private_directories(path)) {
    throw FatalError(std::string(what) + ": " + error.message(), path);
  }
}

// The home, made when missing as a data directory is made by the XDG rules,
// with any missing parent made the same way.
void ensure_home(const HomeLocation& home) {
  ensure_directory(home.path, home.source == HomeSource::QelHome ? "Failed to create QEL_HOME directory"
                                                                 : "Failed to create qel home directory");
}

// Windows: LOCALAPPDATA\qel, or else USERPROFILE\AppData\Local\qel.
HomeLocation windows_default_home() {
  if (auto local = usable_env("LOCALAPPDATA")) {
    return {platform::path_from_text(*local) / "qel", HomeSource::LocalAppData};
  }
  auto profile = platform::get_env("USERPROFILE");
  if (!profile) {
    throw FatalError(std::string("LOCALAPPDATA or USERPROFILE must be set on Windows: ") +
                     platform::to_string(profile.error()));
  }
  return {platform::path_from_text(*profile) / "AppData" / "Local" / "qel", HomeSource::UserProfile};
}

// Elsewhere: $XDG_DATA_HOME/qel, or else $HOME/.local/share/qel. A relative
// XDG_DATA_HOME is invalid by the XDG rules and ignored, so the home never
// depends on the working directory.
HomeLocation xdg_default_home() {
  if (auto data = usable_env("XDG_DATA_HOME")) {
    fs::path path = platform::path_from_text(*data);
    if (path.is_absolute()) return {path / "qel", HomeSource::XdgDataHome};
  }
  if (auto home = usable_env("HOME")) {
    return {platform::path_from_text(*home) / ".local" / "share" / "qel", HomeSource::UserHome};
  }
  throw FatalError("QEL_HOME, XDG_DATA_HOME or HOME must be set to find the qel home directory");
}

// The file a write to `path` replaces: `path` itself, or the file that
// `path` leads to through symbolic links, so that a link stays a link.
std::expected<fs::path, std::error_code> final_target(fs::path path) {
  constexpr int kMostLinks = 40;  // as many as the kernel follows
  for (int links = 0; links < kMostLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return std::unexpected(error);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace

std::string_view to_string(HomeSource source) noexcept {
  switch (source) {
    case HomeSource::QelHome: return "QEL_HOME";
    case HomeSource::XdgDataHome: return "XDG_DATA_HOME";
    case HomeSource::UserHome: return "HOME";
    case HomeSource::LocalAppData: return "LOCALAPPDATA";
    case HomeSource::UserProfile: return "USERPROFILE";
  }
  return "QEL_HOME";
}

std::string described(const FatalError& error) {
  if (error.path().empty()) return error.what();
  return std::string(error.what()) + " (at " + platform::path_to_text(error.path()) + ")";
}

HomeLocation locate_home() {
  if (auto home = usable_env("QEL_HOME")) return {platform::path_from_text(*home), HomeSource::QelHome};
  return platform::kWindows ? windows_default_home() : xdg_default_home();
}

fs::path home_dir() {
  HomeLocation home = locate_home();
  ensure_home(home);
  return std::move(home.path);
}

fs::path owlery_dir() {
  fs::path path = home_dir() / "owlery";
  ensure_directory(path, "Failed to create owlery directory");
  return path;
}

fs::path tracked_root() {
  fs::path path = home_dir() / kTrackedRoot;
  ensure_directory(path, "Failed to create psyche directory");
  return path;
}

std::optional<fs::path> existing_seed() {
  fs::path seed = layout::seed();
  if (!platform::entry_exists(seed / "HEAD")) return std::nullopt;
  return seed;
}

fs::path settings_path() { return home_dir() / kSettingsFile; }
fs::path seed_path() { return tracked_root() / kSeed; }
fs::path tracked_agent_dir(std::string_view id) { return tracked_root() / "agents" / platform::path_from_text(id); }
fs::path tracked_project_dir(std::string_view id) { return tracked_root() / "projects" / platform::path_from_text(id); }
fs::path tracked_agent_info_path(std::string_view id) { return tracked_agent_dir(id) / "info.json"; }
fs::path owlery_agent_dir(std::string_view id) { return owlery_dir() / platform::path_from_text(id); }
fs::path owlery_agent_info_path(std::string_view id) { return owlery_agent_dir(id) / "info.json"; }

std::optional<HomeProblem> home_problem(const HomeLocation& location) {
  std::error_code error;
  const fs::file_status status = fs::status(location.path, error);
  if (fs::is_directory(status)) return std::nullopt;
  const std::string variable(to_string(location.source));
  const std::string home = "the home " + platform::path_to_text(location.path) + " (from " + variable + ")";
  // A path through a file reads as not found, with the reason "Not a directory".
  if (status.type() == fs::file_type::not_found && error != std::errc::not_a_directory) {
    return HomeProblem{home + " does not exist: nothing has been kept there yet, or " + variable +
                           " names another directory than meant",
                       true};
  }
  if (error) return HomeProblem{home + " cannot be made or read: " + error.message()};
  return HomeProblem{home + " is not a directory"};
}

namespace layout {

fs::path settings_file() { return locate_home().path / kSettingsFile; }
fs::path tracked_root() { return locate_home().path / kTrackedRoot; }
fs::path seed() { return tracked_root() / kSeed; }

}  // namespace layout

namespace {

// The mode bits of the regular file at `path`, when there is one.
std::optional<fs::perms> file_mode(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::is_regular_file(status)) return std::nullopt;
  return status.permissions();
}

// Replaces the file at `path` (or the file it leads to) with `bytes`,
// giving the new file the mode bits `mode_for` makes of the replaced
// file's (nothing when there is none).
template <class ModeFor>
std::error_code replace_file(const fs::path& path, std::string_view bytes, ModeFor mode_for) {
  auto target = final_target(path);
  if (!target) return target.error();
  std::string name = "epoch";
  if (target->has_filename()) {
    if (auto text = platform::path_to_unicode(target->filename())) name = *text;
  }
  const std::optional<fs::perms> permissions = mode_for(file_mode(*target));
  // A name of its own for every writer, so that concurrent saves never
  // write into or rename each other's temporary file.
  constexpr int kAttempts = 100;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const fs::path temporary =
        target->parent_path() / platform::path_from_text(name + "." + platform::unique_tag() + ".tmp");
    error = platform::write_new_file(temporary, bytes, permissions);
    if (error == std::errc::file_exists) continue;  // left behind by a process with the same id
    if (error) return error;
    if (const std::error_code renamed = platform::rename_durably(temporary, *target)) {
      fs::remove(temporary, error);
      return renamed;
    }
    return {};
  }
  return error;
}

}  // namespace

std::error_code write_atomic(const fs::path& path, std::string_view bytes) {
  // A file that is replaced keeps its mode bits.
  return replace_file(path, bytes, [](std::optional<fs::perms> replaced) { return replaced; });
}

std::error_code write_atomic_private(const fs::path& path, std::string_view bytes, const fs::path& model) {
  // The owner's bits of the model, never the group's or others'; 0600 when
  // there is no model yet.
  const std::optional<fs::perms> modelled = file_mode(model);
  const fs::perms mode = modelled ? *modelled & fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
  return replace_file(path, bytes, [mode](std::optional<fs::perms>) { return std::optional(mode); });
}

}  // namespace qel
