#include "common/tracked/tracked.hpp"

namespace qel {

// The migration body arrives separately; until then nothing is migrated.
std::expected<std::size_t, TrackedError> migrate_legacy_layout(bool /*orphan_recovery*/) { return 0; }

}  // namespace qel
