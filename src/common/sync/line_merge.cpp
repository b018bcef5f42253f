#include "common/sync/line_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace qel::sync {

namespace {

// git's window for telling binary content from text.
constexpr std::size_t kBinaryWindow = 8000;

// The longest edit script the diff searches for; two versions further apart
// count as one changed block, which is then settled as a whole.
constexpr int kMaxEdits = 1000;

// A text cut into lines, each with its ending, and each line's number in a
// table that the three versions share (equal lines, equal numbers).
struct Lines {
  std::vector<std::string_view> text;
  std::vector<int> ids;
};

class LineTable {
 public:
  Lines cut(std::string_view content) {
    Lines lines;
    while (!content.empty()) {
      const std::size_t end = content.find('\n');
      const std::size_t length = end == std::string_view::npos ? content.size() : end + 1;
      lines.text.push_back(content.substr(0, length));
      lines.ids.push_back(ids_.try_emplace(content.substr(0, length), static_cast<int>(ids_.size())).first->second);
      content.remove_prefix(length);
    }
    return lines;
  }

 private:
  std::unordered_map<std::string_view, int> ids_;
};

// A changed block: the lines [base_begin, base_end) of the base became the
// lines [begin, end) of a side.
struct Hunk {
  std::size_t base_begin;
  std::size_t base_end;
  std::size_t begin;
  std::size_t end;
};

// The pairs of equal lines (base, side) of a shortest edit script between
// `a[0, n)` and `b[0, m)`, in order (Myers' greedy search), or nothing when
// the script would be longer than kMaxEdits.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> common_lines(const int* a, int n, const int* b, int m) {
  const int limit = std::min(n + m, kMaxEdits);
  const auto at = [limit](int k) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + limit + 1); };
  std::vector<int> v(2 * static_cast<std::size_t>(limit) + 3, 0);
  std::vector<std::vector<int>> trace;
  int edits = -1;
  for (int d = 0; d <= limit && edits < 0; ++d) {
    trace.push_back(v);
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[at(k - 1)] < v[at(k + 1)])) ? v[at(k + 1)] : v[at(k - 1)] + 1;
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[at(k)] = x;
      if (x >= n && y >= m) {
        edits = d;
        break;
      }
    }
  }
  if (edits < 0) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  int x = n;
  int y = m;
  for (int d = edits; d >= 0; --d) {
    const std::vector<int>& before = trace[static_cast<std::size_t>(d)];
    const int k = x - y;
    const int previous_k = (k == -d || (k != d && before[at(k - 1)] < before[at(k + 1)])) ? k + 1 : k - 1;
    const int previous_x = d == 0 ? 0 : before[at(previous_k)];
    const int previous_y = d == 0 ? 0 : previous_x - previous_k;
    while (x > previous_x && y > previous_y) {
      --x, --y;
      pairs.emplace_back(x, y);
    }
    x = previous_x;
    y = previous_y;
  }
  std::ranges::reverse(pairs);
  return pairs;
}

// The changed blocks from `base` to `side`.
std::vector<Hunk> hunks(const Lines& base, const Lines& side) {
  const std::size_t n = base.ids.size();
  const std::size_t m = side.ids.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && base.ids[prefix] == side.ids[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && base.ids[n - 1 - suffix] == side.ids[m - 1 - suffix]) ++suffix;
  const auto pairs = common_lines(base.ids.data() + prefix, static_cast<int>(n - prefix - suffix),
                                  side.ids.data() + prefix, static_cast<int>(m - prefix - suffix));
  std::vector<Hunk> found;
  std::size_t base_at = prefix;
  std::size_t side_at = prefix;
  const auto close = [&](std::size_t base_line, std::size_t side_line) {
    if (base_line > base_at || side_line > side_at) found.push_back({base_at, base_line, side_at, side_line});
    base_at = base_line + 1;
    side_at = side_line + 1;
  };
  if (pairs) {
    for (const auto& [a, b] : *pairs) close(a + prefix, b + prefix);
  }
  if (n - suffix > base_at || m - suffix > side_at) found.push_back({base_at, n - suffix, side_at, m - suffix});
  return found;
}

// A line without its ending.
std::string_view bare(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The lines [begin, end) of a version.
struct Span {
  const Lines* lines;
  std::size_t begin;
  std::size_t end;
  [[nodiscard]] std::size_t size() const { return end - begin; }
  [[nodiscard]] int id(std::size_t n) const { return lines->ids[begin + n]; }
  [[nodiscard]] std::string_view text(std::size_t n) const { return lines->text[begin + n]; }
};

void append(std::string& out, const Span& span, std::size_t from, std::size_t to) {
  for (std::size_t n = from; n < to; ++n) out += span.text(n);
}

// The part of the base's `lo, hi` block that a side made of it: the side's
// hunks inside the block, and the base lines between them, which the side
// kept.
Span side_span(const Lines& side, const std::vector<const Hunk*>& in_block, std::size_t lo, std::size_t hi) {
  if (in_block.empty()) return {nullptr, lo, hi};
  return {&side, in_block.front()->begin - (in_block.front()->base_begin - lo),
          in_block.back()->end + (hi - in_block.back()->base_end)};
}

// Settles a block that both sides changed differently; appends the result.
// Returns whether one side won over the other.
bool settle_block(std::string& out, const Span& base, const Span& first, const Span& second, MergeSide wins) {
  const auto same = [](const Span& a, std::size_t i, const Span& b, std::size_t j) { return a.id(i) == b.id(j); };
  std::size_t prefix = 0;
  while (prefix < first.size() && prefix < second.size() && same(first, prefix, second, prefix)) ++prefix;
  std::size_t suffix = 0;
  while (suffix < first.size() - prefix && suffix < second.size() - prefix &&
         same(first, first.size() - 1 - suffix, second, second.size() - 1 - suffix)) {
    ++suffix;
  }
  // Insertions only: the base's lines are what both kept around them (a
  // line that gained its line feed counts as kept).
  bool inserted = base.size() == prefix + suffix;
  for (std::size_t n = 0; inserted && n < base.size(); ++n) {
    const std::string_view kept = n < prefix ? first.text(n) : first.text(first.size() - (base.size() - n));
    inserted = bare(kept) == bare(base.text(n));
  }
  if (base.size() == 0 || inserted) {
    if (base.size() == 0) prefix = suffix = 0;
    append(out, first, 0, prefix);
    append(out, first, prefix, first.size() - suffix);
    append(out, second, prefix, second.size() - suffix);
    append(out, first, first.size() - suffix, first.size());
    return false;
  }
  const Span& winner = wins == MergeSide::First ? first : second;
  append(out, winner, 0, winner.size());
  return true;
}

}  // namespace

bool looks_binary(std::string_view content) noexcept {
  return content.substr(0, kBinaryWindow).find('\0') != std::string_view::npos;
}

std::optional<LineMerge> merge_lines(std::string_view base_text, std::string_view first_text,
                                     std::string_view second_text, MergeSide wins) {
  if (looks_binary(base_text) || looks_binary(first_text) || looks_binary(second_text)) return std::nullopt;
  LineTable table;
  const Lines base = table.cut(base_text);
  const Lines first = table.cut(first_text);
  const Lines second = table.cut(second_text);
  const std::vector<Hunk> first_hunks = hunks(base, first);
  const std::vector<Hunk> second_hunks = hunks(base, second);

  LineMerge merged;
  std::size_t base_at = 0;
  std::size_t next_first = 0;
  std::size_t next_second = 0;
  const auto starts_before = [](const std::vector<Hunk>& list, std::size_t next, std::size_t line) {
    return next < list.size() && list[next].base_begin <= line;
  };
  while (next_first < first_hunks.size() || next_second < second_hunks.size()) {
    // A block: hunks of either side that overlap or touch, taken together.
    const bool first_leads =
        next_second == second_hunks.size() ||
        (next_first < first_hunks.size() && first_hunks[next_first].base_begin <= second_hunks[next_second].base_begin);
    const std::size_t lo = first_leads ? first_hunks[next_first].base_begin : second_hunks[next_second].base_begin;
    std::size_t hi = lo;
    std::vector<const Hunk*> of_first;
    std::vector<const Hunk*> of_second;
    for (bool grew = true; grew;) {
      grew = false;
      while (starts_before(first_hunks, next_first, hi)) {
        hi = std::max(hi, first_hunks[next_first].base_end);
        of_first.push_back(&first_hunks[next_first++]);
        grew = true;
      }
      while (starts_before(second_hunks, next_second, hi)) {
        hi = std::max(hi, second_hunks[next_second].base_end);
        of_second.push_back(&second_hunks[next_second++]);
        grew = true;
      }
    }
    const Span base_block{&base, lo, hi};
    append(merged.text, Span{&base, base_at, lo}, 0, lo - base_at);
    base_at = hi;
    Span first_block = side_span(first, of_first, lo, hi);
    Span second_block = side_span(second, of_second, lo, hi);
    if (!first_block.lines) first_block.lines = &base;
    if (!second_block.lines) second_block.lines = &base;
    const auto equal = [](const Span& a, const Span& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t n = 0; n < a.size(); ++n) {
        if (a.id(n) != b.id(n)) return false;
      }
      return true;
    };
    if (of_second.empty() || equal(first_block, second_block)) {
      append(merged.text, first_block, 0, first_block.size());
    } else if (of_first.empty()) {
      append(merged.text, second_block, 0, second_block.size());
    } else if (settle_block(merged.text, base_block, first_block, second_block, wins)) {
      merged.one_side_won = true;
    }
  }
  append(merged.text, Span{&base, base_at, base.ids.size()}, 0, base.ids.size() - base_at);
  return merged;
}

}  // namespace qel::sync
