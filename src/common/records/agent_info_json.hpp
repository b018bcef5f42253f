// Reading the JSON that older versions of the tool wrote: a parser that
// notices repeated keys, the project history entry reader, and the project
// history of the older owlery info file.
//
//   auto document = qel::parse_json_unique_keys(text);
//   if (document && document->is_object()) { ... read_project_history_entry(element) ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel/agent_info.hpp"

namespace qel {

// Parses JSON text into members kept in file order. Nothing when the text
// is not valid UTF-8 JSON or nests deeper than kMaxJsonDepth
// (common/records/json_text.hpp). An object that names a key more than once
// comes back as an empty binary value instead: JSON text never yields one,
// so the readers here reject it as a value of the wrong kind, where the
// parser alone would silently keep only one of the repeated values.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_json_unique_keys(std::string_view text);

// A project history entry from one value of a document parsed above: an
// object with "name", "branch", "first_seen" and "last_seen", each once and
// each a string, in any order; other keys are ignored. Nothing when the value
// is anything else.
[[nodiscard]] std::optional<ProjectHistoryEntry> read_project_history_entry(const nlohmann::ordered_json& value);

// The "project_history" array of an owlery info file's text, in order: a
// bare project name (the oldest form) becomes an entry without a branch,
// seen at `seen`; an entry object is read as above. Every other element, and
// a text that is not such a JSON object, contributes nothing.
[[nodiscard]] std::vector<ProjectHistoryEntry> legacy_project_history(std::string_view owlery_info_text,
                                                                      const std::string& seen);

}  // namespace qel
