#include "common/tracked/stale_lock.hpp"

#include <system_error>

namespace qel {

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

}  // namespace qel
