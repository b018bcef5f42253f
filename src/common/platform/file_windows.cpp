// Whole-file I/O on Windows file handles, so errors keep their Windows code.
#include "common/platform/file.hpp"
#include "common/platform/win32.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qel::platform {
namespace {

// Opens `path` for `access` with `disposition`. Readers and writers share
// the file with others, and a file open here can still be renamed over.
win32::Handle open(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return win32::Handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes all of `bytes` to `file`.
std::error_code write_all(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kChunk = 1u << 30;  // WriteFile takes a 32-bit length
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto length = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    if (!::WriteFile(file, bytes.data(), length, &written, nullptr)) return win32::last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// A file that is open anywhere cannot be renamed over: the rename fails
// with ERROR_ACCESS_DENIED (or ERROR_SHARING_VIOLATION) while a reader has
// it open, while another writer looks at it or renames over it at the same
// moment, or while a virus scanner reads it. Those hold it for moments, so
// a rename over a busy file is tried again for a while.
constexpr std::chrono::milliseconds kBusyTargetWait{2000};
constexpr std::chrono::milliseconds kBusyTargetRetry{2};

// Whether `path` refuses to be renamed over however long one waits: a
// directory or a read-only file.
bool refuses_for_good(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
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

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<std::filesystem::perms> /*permissions*/) {
  // CREATE_NEW fails on any existing entry, a symbolic link included, so
  // nothing is ever written through a link.
  win32::Handle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win32::last_error();
  std::error_code error = write_all(file.get(), bytes);
  if (!error && !::FlushFileBuffers(file.get())) error = win32::last_error();
  if (const std::error_code closed = file.close(); !error) error = closed;
  if (error) ::DeleteFileW(path.c_str());
  return error;
}

std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTargetWait;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const std::error_code error = win32::last_error();
    const bool busy = error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION;
    if (!busy || refuses_for_good(to) || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kBusyTargetRetry);
  }
}

std::error_code create_new_directory(const std::filesystem::path& path) {
  // Fails on any existing entry, a link (reparse point) included.
  if (!::CreateDirectoryW(path.c_str(), nullptr)) return win32::last_error();
  return {};
}

std::error_code create_private_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error && std::filesystem::is_directory(path)) return {};
  return error;
}

std::error_code restrict_to_owner(const std::filesystem::path& /*path*/) { return {}; }

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  win32::Handle file = open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return win32::last_error();
  if (const std::error_code error = write_all(file.get(), bytes)) return error;
  return file.close();
}

}  // namespace qel::platform
