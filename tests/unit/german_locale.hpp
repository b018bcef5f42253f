// A user's German locale, for the tests that prove the library decides the
// same whatever language git speaks.
#pragma once

#include "support.hpp"

namespace qel::test {

// While alive, the environment of a user with LANG=de_DE.UTF-8 (no LC_ALL,
// LC_MESSAGES or LANGUAGE of the test's own). The locale is generated once
// per test program with localedef into a temporary LOCPATH, so no root is
// needed; git's German messages come with Debian's git. The test fails when
// git does not speak German under it: what it proves never rests on a git
// that answers in English anyway.
class GermanLocale {
 public:
  GermanLocale();

 private:
  ScopedEnv locpath_;
  ScopedEnv lang_{"LANG", "de_DE.UTF-8"};
  ScopedEnv all_{"LC_ALL", std::nullopt};
  ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
  ScopedEnv language_{"LANGUAGE", std::nullopt};
};

}  // namespace qel::test
