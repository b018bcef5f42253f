// Whether git's error text says that the remote repository does not exist.
// The exact rule for other texts may change; these hold whatever it is: any
// text runs through it, no text means no missing remote, the message that
// hosting services send for a missing repository always counts, and a URL
// that git quotes in its message never counts by what its path spells.
#include "common/git/git_words.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string text(as_text(data, size));
  (void)qel::is_remote_missing(text);
  require(!qel::is_remote_missing(""), "an empty error text is no missing remote");
  if (text.find("Repository not found") != std::string::npos) {
    require(qel::is_remote_missing(text), "a text saying \"Repository not found\" counts");
  }
  require(qel::is_remote_missing(text + "\nremote: Repository not found.\n"), "a text ending in git's report counts");
  require(qel::is_remote_missing("ERROR: Repository not found.\n" + text), "a text beginning with ssh's report counts");
  std::string url = text;
  std::erase_if(url, [](char c) { return c == '\'' || c == '\n'; });
  if (url.find("Repository not found") == std::string::npos && url.find("remote: Repository") == std::string::npos) {
    require(!qel::is_remote_missing("fatal: unable to access '" + url + "/': Couldn't connect to server\n"),
            "a quoted URL does not count");
  }
  return 0;
}
