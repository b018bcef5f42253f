// The work-context stamp, written and read back. A stamp written after any
// message reads back, each value as its first line without trailing white
// space, with bytes that are not UTF-8 as U+FFFD; and a stamp read out of any
// text writes and reads back unchanged.
//
// Input: NUL-separated parts: the message before the stamp, machine,
// project; then branch, head commit and head subject, each present when the
// input has that part. The whole input is also read as a message.
#include <optional>
#include <string>

#include "common/git/stamp.hpp"
#include "common/platform/text.hpp"
#include "fuzz_support.hpp"
#include "reference_text.hpp"

namespace qel::fuzz {
namespace {

// What a value reads back as.
std::string written_value(std::string_view value) {
  return reference_trim_end(reference_decode_lossy(value.substr(0, value.find('\n'))));
}

std::optional<std::string> written_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return written_value(*value);
}

std::optional<std::string> optional_part(PartReader& parts) {
  if (parts.done()) return std::nullopt;
  return std::string(parts.next());
}

void check_written_stamp(std::string_view input) {
  PartReader parts(input);
  const std::string_view message = parts.next();
  WorkContext context;
  context.machine = std::string(parts.next());
  context.project = std::string(parts.next());
  context.branch = optional_part(parts);
  context.head_sha = optional_part(parts);
  context.head_subject = optional_part(parts);

  const auto read = read_stamp(std::string(message) + "\n\n" + stamp_text(context));
  require(read.has_value(), "a written stamp reads back");
  require(read->machine == written_value(context.machine), "the machine reads back");
  require(read->project == written_value(context.project), "the project reads back");
  require(read->branch == written_optional(context.branch), "the branch reads back");
  require(read->head_sha == written_optional(context.head_sha), "the head commit reads back");
  require(read->head_subject == written_optional(context.head_subject), "the head subject reads back");
}

void check_read_stamp(std::string_view message) {
  const auto read = read_stamp(message);
  if (!read) return;
  for (const std::string* value : {&read->machine, &read->project}) {
    require(platform::is_valid_utf8(*value) && value->find('\n') == std::string::npos,
            "a value read is one line of UTF-8");
  }
  require(read_stamp(stamp_text(*read)) == read, "a stamp read from text writes and reads back unchanged");
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qel::fuzz::as_text(data, size);
  qel::fuzz::check_written_stamp(input);
  qel::fuzz::check_read_stamp(input);
  return 0;
}
