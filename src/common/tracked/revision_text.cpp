#include "common/tracked/revision_text.hpp"

#include <algorithm>

#include "common/platform/text.hpp"
#include "common/tracked/commit_entry.hpp"

namespace qel {
namespace {

constexpr std::size_t kShortestPrefix = 4;
constexpr std::size_t kLongestId = 64;  // a SHA-256 commit id

bool all_of_set(std::string_view text, std::string_view set) {
  return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// Whether a part of `path` is "..", with slashes or backslashes (Windows' other
// separator) between its parts.
bool climbs(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> inside_path(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.starts_with('\\') || path.find('\0') != std::string_view::npos ||
      climbs(path)) {
    return std::nullopt;
  }
  if (path.size() >= 2 && path[1] == ':') return std::nullopt;  // a drive, "C:notes"
  std::string normal;
  for (std::string_view rest = path; !rest.empty();) {
    const std::string_view part = platform::take_line(rest, '/');
    if (part.empty() || part == ".") continue;
    normal += normal.empty() ? "" : "/";
    normal += part;
  }
  return normal;
}

std::optional<Seconds> parse_time(std::string_view text) {
  std::string rfc(text);
  if (rfc.ends_with(" UTC")) {
    rfc.replace(rfc.size() - 4, 4, "Z");
  } else if (const std::size_t sign = rfc.find_last_of("+-");
             sign != std::string::npos && sign > 0 && rfc[sign - 1] == ' ' && rfc.find(':') < sign) {
    rfc.erase(sign - 1, 1);
  }
  return parse_rfc3339(rfc);
}

std::optional<RevisionText> read_revision_text(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdefABCDEF";
  if (text.starts_with('~')) {
    const auto back =
        all_of_set(text.substr(1), "0123456789") ? parse_number<std::uint32_t>(text.substr(1)) : std::nullopt;
    if (!back) return std::nullopt;
    return RevisionText{.form = RevisionText::Form::Back, .back = *back};
  }
  if (text.size() >= kShortestPrefix && text.size() <= kLongestId && all_of_set(text, kHex)) {
    std::string prefix(text);
    std::ranges::transform(prefix, prefix.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
    return RevisionText{.form = RevisionText::Form::Prefix, .prefix = std::move(prefix)};
  }
  if (const auto time = parse_time(text)) return RevisionText{.form = RevisionText::Form::Time, .time = *time};
  return std::nullopt;
}

}  // namespace qel
