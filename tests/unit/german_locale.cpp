#include "german_locale.hpp"

#include <gtest/gtest.h>

#include "common/platform/process.hpp"
#include "common/platform/text.hpp"

namespace qel::test {
namespace {

using namespace std::chrono_literals;

// The generated locale's directory, made by the first GermanLocale.
struct GeneratedLocales {
  GeneratedLocales() {
    const std::string target = platform::path_to_text(dir.path() / "de_DE.UTF-8");
    auto child = platform::Process::spawn({.program = "localedef", .args = {"-i", "de_DE", "-f", "UTF-8", target}});
    if (!child) {
      ADD_FAILURE() << "localedef (package locales) cannot be started: " << child.error().message();
      return;
    }
    const auto done = child->communicate(std::nullopt, 100ms);
    EXPECT_TRUE(done && done->exit_code == 0) << (done ? done->err : done.error().message());
  }
  TempDir dir;
};

const fs::path& generated_locales() {
  static const GeneratedLocales locales;
  return locales.dir.path();
}

}  // namespace

GermanLocale::GermanLocale() : locpath_("LOCPATH", platform::path_to_text(generated_locales())) {
  const GitRun run = git_in(".", {"no-such-command"});
  EXPECT_NE(text_of(run.err).find("ist kein Git-Befehl"), std::string::npos)
      << "git does not speak German here: " << text_of(run.err);
}

}  // namespace qel::test
