// The state home: where it is, the directories that stand in it, the path of
// every file the library keeps there, and the replace-by-rename file write.
//
// The home is resolved afresh from the environment at every call: QEL_HOME
// when it names one, otherwise the platform's default (Windows: LOCALAPPDATA
// or USERPROFILE; elsewhere XDG_DATA_HOME or HOME). A directory that must
// exist and cannot be created is a fatal stop: `FatalError` is thrown and
// ends the whole operation.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "qel/export.hpp"

namespace qel {

// A home or standing directory that cannot be found or created. The message
// says what failed and why, in fixed words a host may match: "Failed to
// create QEL_HOME directory", "Failed to create qel home directory", "Failed
// to create owlery directory" or "Failed to create psyche directory", then
// ": " and the system's reason ("Failed to create psyche directory: Not a
// directory"). Where it failed is `path`, apart from the message.
class QEL_EXPORT FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, std::filesystem::path path = {})
      : std::runtime_error(message), path_(std::move(path)) {}
  // The directory that could not be created; empty when no variable names
  // a home.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The stop as a person is told it: the message, then where, when it
// concerns a directory: "Failed to create psyche directory: Not a directory
// (at /x/psyches/tracked)".
[[nodiscard]] QEL_EXPORT std::string described(const FatalError& error);

// Which setting chose the home: QEL_HOME, or the variable the platform's
// default home is built from.
enum class HomeSource { QelHome, XdgDataHome, UserHome, LocalAppData, UserProfile };

// The name of the environment variable: "QEL_HOME", "XDG_DATA_HOME", "HOME",
// "LOCALAPPDATA", "USERPROFILE".
[[nodiscard]] QEL_EXPORT std::string_view to_string(HomeSource source) noexcept;

struct HomeLocation {
  std::filesystem::path path;
  HomeSource source = HomeSource::QelHome;
};

// Where the home is and why, as `home_dir` works it out, without creating
// anything. Throws FatalError when no variable names a home.
[[nodiscard]] QEL_EXPORT HomeLocation locate_home();

struct HomeProblem {
  std::string text;      // as the user is told: "the home /x (from QEL_HOME) does not exist: ..."
  bool missing = false;  // nothing is there yet: making the directory mends it
};

// What keeps the home at `location` from being read; nothing when it is a
// directory. Creates nothing.
[[nodiscard]] QEL_EXPORT std::optional<HomeProblem> home_problem(const HomeLocation& location);

[[nodiscard]] QEL_EXPORT std::filesystem::path home_dir();       // created when missing, the owner's only (0700)
[[nodiscard]] QEL_EXPORT std::filesystem::path owlery_dir();     // home/owlery, created when missing
[[nodiscard]] QEL_EXPORT std::filesystem::path tracked_root();   // home/psyches/tracked, created when missing
[[nodiscard]] QEL_EXPORT std::filesystem::path settings_path();  // home/settings.json
[[nodiscard]] QEL_EXPORT std::filesystem::path seed_path();      // tracked root/seed
[[nodiscard]] QEL_EXPORT std::filesystem::path tracked_agent_dir(std::string_view id);    // tracked root/agents/id
[[nodiscard]] QEL_EXPORT std::filesystem::path tracked_project_dir(std::string_view id);  // tracked root/projects/id
[[nodiscard]] QEL_EXPORT std::filesystem::path tracked_agent_info_path(std::string_view id);  // .../agents/id/info.json
[[nodiscard]] QEL_EXPORT std::filesystem::path owlery_agent_dir(std::string_view id);         // owlery/id
[[nodiscard]] QEL_EXPORT std::filesystem::path owlery_agent_info_path(std::string_view id);   // owlery/id/info.json

// Replaces the file at `path` with `bytes` so that readers, and the disk
// after a power cut, see the old or the new content, never a mix or an
// empty file: the bytes go to a new file beside the target, named after it
// and unique to this writer ("settings.json.<process>-<n>.tmp"), are flushed,
// and the file is renamed over the target. When `path` is a symbolic link,
// the file it leads to is replaced and the link stays. The replaced file's
// mode bits are kept. On failure the temporary file is removed and the
// target is untouched. Concurrent writers never disturb each other; the
// last rename wins.
[[nodiscard]] QEL_EXPORT std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qel
