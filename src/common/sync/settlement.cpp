#include "qel/settlement.hpp"

#include <string>

namespace qel {

std::string_view settlement_kind_name(SettlementKind kind) noexcept {
  switch (kind) {
    case SettlementKind::Lines: return "lines";
    case SettlementKind::Binary: return "binary";
    case SettlementKind::Deleted: return "deleted";
    case SettlementKind::Added: return "added";
    case SettlementKind::Shape: return "file-or-directory";
  }
  return "lines";
}

std::string_view settled_side_name(SettledSide side) noexcept {
  return side == SettledSide::Remote ? "remote" : "local";
}

std::string describe_settlement(const Settlement& settlement) {
  std::string clash;
  switch (settlement.kind) {
    case SettlementKind::Lines: clash = "both changed the same lines"; break;
    case SettlementKind::Binary: clash = "both changed it (not text)"; break;
    case SettlementKind::Deleted: clash = "deleted on one side, changed on the other"; break;
    case SettlementKind::Added: clash = "added on both sides"; break;
    case SettlementKind::Shape: clash = "a file on one side, a directory on the other"; break;
  }
  const bool local = settlement.kept == SettledSide::Local;
  return settlement.path + ": " + clash + ", " + (local ? "this machine's" : "the remote's") + " version kept (" +
         (local ? "the remote's" : "this machine's") + " is in " + settlement.other_commit.substr(0, 12) + ")";
}

}  // namespace qel
