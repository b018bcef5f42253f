#include "common/tracked/stale_lock.hpp"

#include <string>
#include <system_error>

#include "common/platform/diagnostics.hpp"
#include "common/platform/text.hpp"
#include "qel/tracked.hpp"

namespace qel {
namespace fs = std::filesystem;

std::optional<std::uintmax_t> stale_lock_size(const std::filesystem::path& lock) {
  std::error_code error;
  const auto size = std::filesystem::file_size(lock, error);
  if (error) return std::nullopt;
  const auto written = std::filesystem::last_write_time(lock, error);
  if (error) return std::nullopt;
  const auto now = std::filesystem::file_time_type::clock::now();
  if (written > now || std::chrono::duration_cast<std::chrono::seconds>(now - written) <= kStaleLockAge) {
    return std::nullopt;
  }
  return size;
}

void remove_stale_lock(const fs::path& lock) {
  const auto size = stale_lock_size(lock);
  if (!size) return;
  std::error_code error;
  fs::remove(lock, error);
  const std::string name = platform::path_to_text(lock.filename());
  const std::string shown = display_path(lock);
  if (error) {
    diagnostics::warn("WARNING: failed to remove stale " + name + " at " + shown + ": " + error.message() +
                      " (continuing)");
  } else {
    diagnostics::notice("tracked: removed stale " + name + " at " + shown + " (>60s old, " + std::to_string(*size) +
                        (*size == 1 ? " byte)" : " bytes)"));
  }
}

void remove_stale_branch_locks(const fs::path& seed, std::string_view branch) {
  remove_stale_lock(seed / "refs" / "heads" / (std::string(branch) + ".lock"));
  remove_stale_lock(seed / "packed-refs.lock");
}

}  // namespace qel
