/*
 * Turns the text of git log back into commits; each reader takes its lines off the front of the
 * view, so calls must follow the order of the format's fields.
 */
#include "common/tracked/commit_entry.hpp"

#include <chrono>
#include <cstdint>

#include "common/platform/clock.hpp"
#include "common/platform/text.hpp"

namespace qel {

std::optional<std::string> stamp_of_epoch(std::string_view text) {
  const auto seconds = parse_number<std::int64_t>(text);
  if (!seconds) return std::nullopt;
  return format_stamp(Seconds(std::chrono::seconds(*seconds)));
}

std::optional<CommitSummary> read_summary(std::string_view& text) {
  CommitSummary summary;
  summary.sha = platform::take_line(text);
  const auto time = stamp_of_epoch(platform::take_line(text));
  if (summary.sha.empty() || !time) return std::nullopt;
  summary.time = *time;
  summary.subject = platform::take_line(text);
  return summary;
}

std::optional<AgentCommit> read_commit_entry(std::string_view entry) {
  auto summary = read_summary(entry);
  if (!summary) return std::nullopt;
  // By now `entry` has lost its first three lines, which leaves the message for read_stamp.
  return AgentCommit{std::move(*summary), read_stamp(entry)};
}

}  // namespace qel
