#include "common/sync/settlement_record.hpp"

#include <nlohmann/json.hpp>

#include "common/platform/clock.hpp"
#include "common/platform/file.hpp"
#include "common/records/json_text.hpp"
#include "qel/home.hpp"

namespace qel {

namespace fs = std::filesystem;
namespace {

fs::path record_path(std::string_view branch) {
  return seed_path() / "qel-settlements" / (std::string(branch) + ".json");
}

std::optional<SettlementKind> kind_named(std::string_view name) {
  for (const SettlementKind kind : {SettlementKind::Lines, SettlementKind::Binary, SettlementKind::Deleted,
                                    SettlementKind::Added, SettlementKind::Shape}) {
    if (settlement_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const Settlement& settlement) {
  return {{"path", settlement.path},
          {"kind", settlement_kind_name(settlement.kind)},
          {"kept", settled_side_name(settlement.kept)},
          {"other_commit", settlement.other_commit},
          {"settled_at", settlement.settled_at}};
}

// The entry's settlement, or nothing for an entry of another form.
std::optional<Settlement> from_json(const nlohmann::ordered_json& entry) {
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (!entry.is_object()) return std::nullopt;
  const auto path = text("path");
  const auto kind = kind_named(text("kind").value_or(""));
  const auto kept = text("kept");
  if (!path || !kind || !kept) return std::nullopt;
  return Settlement{.path = *path,
                    .kind = *kind,
                    .kept = *kept == settled_side_name(SettledSide::Remote) ? SettledSide::Remote : SettledSide::Local,
                    .other_commit = text("other_commit").value_or(""),
                    .settled_at = text("settled_at").value_or("")};
}

}  // namespace

namespace sync {

std::vector<Settlement> recorded_settlements(std::string_view branch) {
  std::vector<Settlement> recorded;
  const auto text = platform::read_file(record_path(branch));
  if (!text) return recorded;
  const auto document = parse_bounded_json(*text);
  if (!document || !document->is_array()) return recorded;
  for (const auto& entry : *document) {
    if (auto settlement = from_json(entry)) recorded.push_back(*std::move(settlement));
  }
  return recorded;
}

void record_settlements(std::string_view branch, std::vector<Settlement> settled) {
  if (settled.empty()) return;
  std::vector<Settlement> recorded = recorded_settlements(branch);
  const std::string now = now_stamp();
  for (Settlement& settlement : settled) {
    settlement.settled_at = now;
    recorded.push_back(std::move(settlement));
  }
  const std::size_t dropped = recorded.size() > kKeptSettlements ? recorded.size() - kKeptSettlements : 0;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  for (std::size_t n = dropped; n < recorded.size(); ++n) document.push_back(to_json(recorded[n]));
  const fs::path path = record_path(branch);
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  (void)write_atomic(path, document.dump(2) + "\n");
}

}  // namespace sync
}  // namespace qel
