// The agent info record's JSON text, for a record made of the input. With
// every text valid UTF-8 the record is written, and the text is compact, one
// line, escaped as the form prescribes, and reads back as the record; with
// any other text nothing is written.
//
// Input: NUL-separated parts: agent_id, last_started, last_machine_name;
// then last_project_name, present when the input has that part; then one
// part whose first byte gives the number of machine entries (0..3), three
// parts for each, and four parts for each project entry after them.
#include "agent_info_check.hpp"
#include "common/platform/text.hpp"
#include "common/records/agent_info_json.hpp"
#include "fuzz_support.hpp"

namespace qel::fuzz {
namespace {

TrackedAgentInfo record_from(PartReader& parts) {
  const auto text = [&parts] { return std::string(parts.next()); };
  TrackedAgentInfo info;
  info.agent_id = text();
  info.last_started = text();
  info.last_machine_name = text();
  if (!parts.done()) info.last_project_name = text();
  const std::string_view count = parts.next();
  for (int i = count.empty() ? 0 : count[0] & 3; i > 0; --i) info.machine_history.push_back({text(), text(), text()});
  while (!parts.done()) info.project_history.push_back({text(), text(), text(), text()});
  return info;
}

bool all_texts_valid(const TrackedAgentInfo& info) {
  std::vector<const std::string*> texts{&info.agent_id, &info.last_started, &info.last_machine_name};
  if (info.last_project_name) texts.push_back(&*info.last_project_name);
  for (const auto& entry : info.machine_history)
    texts.insert(texts.end(), {&entry.name, &entry.first_seen, &entry.last_seen});
  for (const auto& entry : info.project_history) {
    texts.insert(texts.end(), {&entry.name, &entry.branch, &entry.first_seen, &entry.last_seen});
  }
  for (const std::string* text : texts) {
    if (!platform::is_valid_utf8(*text)) return false;
  }
  return true;
}

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  PartReader parts(as_text(data, size));
  const qel::TrackedAgentInfo info = record_from(parts);
  const auto text = qel::to_json_text(info);
  require(text.has_value() == all_texts_valid(info), "a record is written exactly when its texts are UTF-8");
  if (text) check_written_record(info, *text);
  return 0;
}
