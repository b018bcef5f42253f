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

// Puts the stand-in git.exe first on PATH until released.
class StandInGit {
 public:
  StandInGit();

 private:
  ScopedEnv path_;
};

}  // namespace qel::test
