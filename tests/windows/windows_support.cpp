/*
 * Finds helper programs relative to the running executable, whatever the working directory, and
 * prepends their directory to PATH.
 */
#include "windows/windows_support.hpp"

#include <windows.h>

#include <string>

#include "common/platform/env.hpp"
#include "common/platform/text.hpp"

namespace qel::test {

fs::path program_dir() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A truncated name returns the full buffer size, so 260 of 260 means retry with 520.
    if (length < self.size()) {
      self.resize(length);
      return fs::path(self).parent_path();
    }
    self.resize(self.size() * 2);
  }
}

fs::path stand_in_dir() { return program_dir() / "stand-in"; }

fs::path launcher_dir() { return stand_in_dir() / "cmd"; }

// The previous PATH follows `dir`, so other programs still resolve.
StandInGit::StandInGit(const fs::path& dir)
    : path_("PATH", platform::path_to_text(dir) + ";" + platform::get_env("PATH").value_or("")) {}

}  // namespace qel::test
