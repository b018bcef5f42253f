// Reading a work-context stamp back out of a commit message.
#include "qel/work_context.hpp"

#include <array>
#include <string>
#include <vector>

#include "common/git/stamp.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

// The lines of the message's last paragraph, each without trailing white
// space: the lines after the last line that is empty or white space only.
std::vector<std::string_view> last_paragraph(std::string_view message) {
  std::vector<std::string_view> lines;
  message = platform::trim_end(message);
  while (!message.empty()) {
    const std::size_t start = message.rfind('\n');
    const std::string_view line =
        platform::trim_end(start == std::string_view::npos ? message : message.substr(start + 1));
    if (line.empty()) break;
    lines.insert(lines.begin(), line);
    message = start == std::string_view::npos ? std::string_view() : message.substr(0, start);
  }
  return lines;
}

// The value of `line` when it is the stamp line of `key`: the text after the
// key, or nothing after the key's colon when git's clean-up dropped the space
// before an empty value.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  if (line.starts_with(key)) return line.substr(key.size());
  if (line == key.substr(0, key.size() - 1)) return std::string_view();
  return std::nullopt;
}

}  // namespace

std::optional<WorkContext> read_stamp(std::string_view message) {
  if (!platform::is_valid_utf8(message)) return std::nullopt;
  std::array<std::optional<std::string>, 5> fields;
  constexpr std::array<std::string_view, 5> kKeys{kMachineKey, kProjectKey, kBranchKey, kHeadShaKey, kHeadSubjectKey};
  for (const std::string_view line : last_paragraph(message)) {
    bool matched = false;
    for (std::size_t key = 0; key < kKeys.size() && !matched; ++key) {
      const auto value = value_of(line, kKeys[key]);
      if (!value) continue;
      if (fields[key]) return std::nullopt;  // a key twice: not a stamp the library wrote
      fields[key] = std::string(*value);
      matched = true;
    }
    if (!matched) return std::nullopt;
  }
  if (!fields[0] || !fields[1]) return std::nullopt;
  return WorkContext{.machine = std::move(*fields[0]),
                     .project = std::move(*fields[1]),
                     .branch = std::move(fields[2]),
                     .head_sha = std::move(fields[3]),
                     .head_subject = std::move(fields[4])};
}

}  // namespace qel
