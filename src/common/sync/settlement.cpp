#include "qel/settlement.hpp"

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

}  // namespace qel
