// The check both agent info targets make on a record's JSON text: it is one
// line of compact JSON in the escaping the record's form prescribes, and it
// reads back as the same record.
#pragma once

#include <string_view>

#include "qel/agent_info.hpp"

namespace qel::fuzz {

void check_written_record(const TrackedAgentInfo& info, std::string_view text);

}  // namespace qel::fuzz
