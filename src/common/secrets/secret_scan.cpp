#include "common/secrets/secret_scan.hpp"

#include <algorithm>

namespace qel {

void SecretScan::add(std::string_view piece) {
  held_.append(piece);
  if (held_.size() < scan_at_) return;
  // The lines that end early enough for everything their findings look at
  // to be held; a line longer than that waits for more of the text.
  const std::size_t last_line_feed = held_.rfind('\n', held_.size() - kLookahead - 1);
  if (last_line_feed == std::string::npos) {
    scan_at_ = held_.size() + window_;
    return;
  }
  scan_through(last_line_feed + 1);
  scan_at_ = window_;
}

std::vector<SecretFinding> SecretScan::finish() {
  scan_through(held_.size());
  return std::move(found_);
}

void SecretScan::scan_through(std::size_t done) {
  const std::string_view reported(held_.data(), done);
  const auto lines = static_cast<std::size_t>(std::ranges::count(reported, '\n'));
  // A text whose last line has no line feed still has that line.
  const std::size_t last_line = done == held_.size() ? lines + 1 : lines;
  for (SecretFinding& finding : find_secrets(held_, file_)) {
    if (finding.line > last_line) break;
    finding.line += lines_before_;
    found_.push_back(std::move(finding));
  }
  lines_before_ += lines;
  held_.erase(0, done);
}

}  // namespace qel
