// The work-context stamp as text: written after a commit message, and read
// back out of one. No git runs here.
#include "qel/work_context.hpp"

#include <array>
#include <string>
#include <vector>

#include "common/git/stamp.hpp"
#include "common/platform/text.hpp"

namespace qel {
namespace {

// A stamp value on one line: the first line, without trailing white space.
// Values may come from anywhere, so bytes that are not UTF-8 become U+FFFD
// before the commit message is built from them.
std::string one_line(std::string_view value) {
  const std::string text = platform::decode_lossy(value.substr(0, value.find('\n')));
  return std::string(platform::trim_end(text));
}

// The lines of the message's last paragraph, each without trailing white
// space: the lines after the last line that is empty or white space only,
// not counting such lines at the very end. Nothing when a line of it is not
// UTF-8, which no stamp line is; the caller's message above it may be
// anything.
std::optional<std::vector<std::string_view>> last_paragraph(std::string_view message) {
  std::vector<std::string_view> lines;
  for (bool more = true; more;) {
    const std::size_t start = message.rfind('\n');
    more = start != std::string_view::npos;
    const std::string_view raw = more ? message.substr(start + 1) : message;
    message = more ? message.substr(0, start) : std::string_view();
    if (!platform::is_valid_utf8(raw)) return std::nullopt;
    const std::string_view line = platform::trim_end(raw);
    if (!line.empty()) {
      lines.insert(lines.begin(), line);
    } else if (!lines.empty()) {
      break;
    }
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

std::string stamp_text(const WorkContext& context) {
  std::string stamp = std::string(kMachineKey) + one_line(context.machine);
  stamp.append("\n").append(kProjectKey).append(one_line(context.project));
  const auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) stamp += "\n" + std::string(key) + one_line(*value);
  };
  add(kBranchKey, context.branch);
  add(kHeadShaKey, context.head_sha);
  add(kHeadSubjectKey, context.head_subject);
  return stamp;
}

std::optional<WorkContext> read_stamp(std::string_view message) {
  const auto lines = last_paragraph(message);
  if (!lines) return std::nullopt;
  std::array<std::optional<std::string>, 5> fields;
  constexpr std::array<std::string_view, 5> kKeys{kMachineKey, kProjectKey, kBranchKey, kHeadShaKey, kHeadSubjectKey};
  for (const std::string_view line : *lines) {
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
