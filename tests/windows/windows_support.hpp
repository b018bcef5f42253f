// Pieces the Windows tests share: where the programs the build made for them
// are, and the stand-in git.exe put first on PATH.
#pragma once

#include <filesystem>

#include "unit/support.hpp"

namespace qel::test {

// The directory of this test program; the scenario program lies beside it.
[[nodiscard]] fs::path program_dir();

// The directory that holds the stand-in git.exe and hostname.exe (see
// stand_in/git.cpp).
[[nodiscard]] fs::path stand_in_dir();

// The directory that holds the launcher git.exe, which runs the stand-in
// git.exe as its child, as the cmd directory of Git for Windows does.
[[nodiscard]] fs::path launcher_dir();

// Puts the git.exe of `dir` first on PATH until released.
class StandInGit {
 public:
  explicit StandInGit(const fs::path& dir = stand_in_dir());

 private:
  ScopedEnv path_;
};

}  // namespace qel::test
