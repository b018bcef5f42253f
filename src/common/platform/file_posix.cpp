// Whole-file I/O on POSIX file descriptors, so errors keep their errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/file.hpp"

namespace qel::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes` to `fd`.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return std::unexpected(last_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
  }
  ::close(fd);
  return content;
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<std::filesystem::perms> permissions) {
  // Created with no more than the permissions asked for: the content is
  // never readable by others while it is written.
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions) & 0777 : 0666;
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return last_error();
  std::error_code error = write_all(fd, bytes);
  if (!error && permissions && ::fchmod(fd, static_cast<mode_t>(*permissions) & 07777) != 0) error = last_error();
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error && errno != EINTR) error = last_error();
  if (error) ::unlink(path.c_str());
  return error;
}

std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  const std::filesystem::path parent = to.has_parent_path() ? to.parent_path() : ".";
  const int dir = open_retrying(parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return last_error();
  std::error_code error;
  if (::fsync(dir) != 0) error = last_error();
  ::close(dir);
  return error;
}

std::error_code create_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code create_private_directories(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : path) {
    made /= part;
    struct stat status {};
    if (::stat(made.c_str(), &status) == 0) continue;
    const std::error_code error = create_new_directory(made);
    if (error && !(error == std::errc::file_exists && std::filesystem::is_directory(made))) return error;
  }
  return {};
}

std::error_code restrict_to_owner(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), status.st_mode & 07700) != 0) return last_error();
  return {};
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return last_error();
  if (const std::error_code error = write_all(fd, bytes)) {
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

}  // namespace qel::platform
