// A commit as `git log` prints it in the formats below, read back: its id,
// committer time and subject, and in the long form its work context.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "qel/inspect.hpp"

namespace qel {

// One commit per entry: its id, committer time and subject on a line each,
// and in the long form then its whole message.
inline constexpr std::string_view kSummaryFormat = "--format=%H%n%ct%n%s";
inline constexpr std::string_view kCommitFormat = "--format=%H%n%ct%n%s%n%B";

// A whole decimal number that is all of `text`.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<seconds since the epoch>" as a stamp.
[[nodiscard]] std::optional<std::string> stamp_of_epoch(std::string_view text);

// A commit as git printed it in one of the formats above; what is left of
// `text` is the message of the long form.
[[nodiscard]] std::optional<CommitSummary> read_summary(std::string_view& text);

// A commit printed in the long form, with the stamp its message ends with.
[[nodiscard]] std::optional<AgentCommit> read_commit_entry(std::string_view entry);

}  // namespace qel
