// The seeding reader of the older owlery info file: the project history it
// finds in any text. Text that is not UTF-8 gives none; whatever it finds can
// be written into the new record, which then reads back the same.
#include "agent_info_check.hpp"
#include "common/platform/text.hpp"
#include "common/records/agent_info_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel;
  using namespace qel::fuzz;
  const std::string_view text = as_text(data, size);
  const std::string seen = "2024-05-06T12:00:00Z";
  std::vector<ProjectHistoryEntry> history = legacy_project_history(text, seen);
  if (!platform::is_valid_utf8(text)) require(history.empty(), "text that is not UTF-8 has no history");
  TrackedAgentInfo info{"tolvo", seen, "test-box", std::nullopt, {{"test-box", seen, seen}}, std::move(history)};
  if (!info.project_history.empty()) info.last_project_name = info.project_history.front().name;
  const auto written = to_json_text(info);
  require(written.has_value(), "a history that was read can be written");
  check_written_record(info, *written);
  return 0;
}
