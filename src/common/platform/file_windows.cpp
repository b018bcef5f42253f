// Whole-file I/O on Windows file handles, so errors keep their Windows code.
#include "common/platform/file.hpp"
#include "common/platform/win32.hpp"

#include <algorithm>

namespace qel::platform {
namespace {

// Opens `path` for `access` with `disposition`. Readers and writers share
// the file with others, and a file open here can still be renamed over.
win32::Handle open(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return win32::Handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const win32::Handle file = open(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return std::unexpected(win32::last_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::unexpected(win32::last_error());
    if (read == 0) return content;
    content.append(buffer, read);
  }
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  win32::Handle file = open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return win32::last_error();
  constexpr std::size_t kChunk = 1u << 30;  // WriteFile takes a 32-bit length
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto length = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    if (!::WriteFile(file.get(), bytes.data(), length, &written, nullptr)) return win32::last_error();
    bytes.remove_prefix(written);
  }
  return file.close();
}

}  // namespace qel::platform
