// What a person's text names in an agent's history, read before any git
// runs: a revision (a commit id or its prefix, ~N, a time), a time alone,
// and a path inside the worktree. Text that is none of these is refused
// here, so git never sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/clock.hpp"

namespace qel {

// A path relative to the worktree, "/" between its parts, with "." parts
// and repeated slashes dropped; nothing when it names the worktree by an
// absolute path or leaves it (a ".." part, between slashes or
// backslashes). "" is the whole worktree.
[[nodiscard]] std::optional<std::string> inside_path(std::string_view path);

// A time as a person gives it: RFC 3339, or as the program shows times
// ("2026-05-04 14:45:02 +05:30", "2026-05-04 09:15:02 UTC").
[[nodiscard]] std::optional<Seconds> parse_time(std::string_view text);

// What a revision's text says.
struct RevisionText {
  enum class Form { Back, Prefix, Time };
  Form form = Form::Back;
  std::uint32_t back = 0;  // Back: how many commits before the tip
  std::string prefix;      // Prefix: 4 to 64 lower-case hex digits
  Seconds time;            // Time
};

// Nothing when the text is no revision: empty, an option, a range, a ref,
// a path.
[[nodiscard]] std::optional<RevisionText> read_revision_text(std::string_view text);

}  // namespace qel
