// Bounded, non-blocking reads and private atomic writes of the program's own small files.
#include "seams/private_file.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <format>

namespace nimbet::seams {
namespace {

// Closes the descriptor when the scope ends.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void set_file_error(GError** error, int code, const std::string& message) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(code), message.c_str());
}

bool write_all(int fd, std::span<const char> content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content = content.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, PrivateFileError> read_private_file(const std::string& path) {
  using Kind = PrivateFileError::Kind;
  // Non-blocking, so that a FIFO in the file's place does not wait for a writer.
  Fd file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(PrivateFileError{Kind::Open, errno});
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return std::unexpected(PrivateFileError{Kind::Read, errno});
  // A folder fails as reading one does.
  if (S_ISDIR(st.st_mode)) return std::unexpected(PrivateFileError{Kind::Read, EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(PrivateFileError{Kind::NotRegular, 0});
  if (st.st_size > static_cast<off_t>(kPrivateFileLimit)) {
    return std::unexpected(PrivateFileError{Kind::TooLarge, 0});
  }
  // One byte more than the limit tells a file that grew since fstat.
  std::string bytes(kPrivateFileLimit + 1, '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    ssize_t n = read(file.fd, bytes.data() + used, bytes.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(PrivateFileError{Kind::Read, errno});
    }
  }
  if (used > kPrivateFileLimit) return std::unexpected(PrivateFileError{Kind::TooLarge, 0});
  bytes.resize(used);
  return bytes;
}

std::string private_file_reason(const PrivateFileError& error) {
  switch (error.kind) {
    case PrivateFileError::Kind::NotRegular: return "it is not a regular file";
    case PrivateFileError::Kind::TooLarge: return std::format("it is larger than {} bytes", kPrivateFileLimit);
    case PrivateFileError::Kind::Open:
    case PrivateFileError::Kind::Read: break;
  }
  return g_strerror(error.code);
}

bool write_private_file(const std::string& path, std::span<const char> content, GError** error) {
  std::string temp = path + ".XXXXXX";
  // Created exclusively under a fresh name, so no link or file of someone else is written through.
  Fd file{g_mkstemp_full(temp.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    int code = errno;
    set_file_error(error, code, std::format("Failed to create file “{}”: {}", temp, g_strerror(code)));
    return false;
  }
  auto fail = [&](const char* step) {
    int code = errno;
    set_file_error(error, code,
                   std::format("Failed to write file “{}”: {}() failed: {}", temp, step, g_strerror(code)));
    g_unlink(temp.c_str());
    return false;
  };
  // The umask may have taken bits away; the file is read and written by this user only.
  if (fchmod(file.fd, 0600) != 0) return fail("fchmod");
  if (!write_all(file.fd, content)) return fail("write");
  if (fsync(file.fd) != 0) return fail("fsync");
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    set_file_error(error, code,
                   std::format("Failed to rename file “{}” to “{}”: g_rename() failed: {}", temp, path,
                               g_strerror(code)));
    g_unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace nimbet::seams
