#include "common/sync/remote_url.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

bool is_control(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool has_drive_letter(std::string_view url) noexcept {
  return url.size() >= 2 && url[1] == ':' && ((url[0] >= 'A' && url[0] <= 'Z') || (url[0] >= 'a' && url[0] <= 'z'));
}

}  // namespace

std::optional<std::string> remote_url_problem(std::string_view remote_url) {
  if (remote_url.empty()) return "must not be empty";
  if (remote_url.front() == '-') return "must not start with '-' (git would read it as an option)";
  if (std::ranges::any_of(remote_url, is_control)) return "must not hold control characters";
  return std::nullopt;
}

bool is_local_path(std::string_view url) noexcept {
  if (url.find("://") != std::string_view::npos) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.find('/') < colon) return true;
  return platform::kWindows && has_drive_letter(url);
}

std::string settled_remote_url(std::string_view url) {
  if (!is_local_path(url)) return std::string(url);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(platform::path_from_text(url), error);
  if (error) return std::string(url);
  return platform::path_to_text(absolute.lexically_normal());
}

}  // namespace qel
