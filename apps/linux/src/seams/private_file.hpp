// The program's own small files in its data folder (the sealed credential, the device id): read
// without following links or blocking, only when they are regular files of a bounded size, and
// written as a new file that only this user may read, renamed over the old one.
#pragma once

#include <glib.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace nimbet::seams {

// The most bytes a file of the program's own may hold; a larger one is not read.
inline constexpr std::size_t kPrivateFileLimit = 8192;

struct PrivateFileError {
  enum class Kind {
    Open,        // the file could not be opened (`code` is the system error; ENOENT: no file)
    Read,        // reading failed (`code` is the system error; EISDIR: a folder stands there)
    NotRegular,  // a FIFO, device or socket stands where the file should be
    TooLarge,    // the file holds more than kPrivateFileLimit bytes
  };
  Kind kind = Kind::Open;
  int code = 0;

  bool missing() const { return kind == Kind::Open && code == ENOENT; }
};

// Reads the whole file at `path`: a symbolic link in its place is not followed (ELOOP), and nothing
// but a regular file of at most kPrivateFileLimit bytes is read.
std::expected<std::string, PrivateFileError> read_private_file(const std::string& path);

// The failure as a reason: the system error's text, "it is not a regular file", or "it is larger
// than 8192 bytes".
std::string private_file_reason(const PrivateFileError& error);

// Writes `content` to a new file of mode 0600 beside `path` (whatever the umask), flushes it to
// disk and renames it over `path`, so that an existing file, whatever its mode, or a symbolic link
// at `path` is replaced by a private regular file. Fails with a G_FILE_ERROR, leaving `path` as it
// was.
bool write_private_file(const std::string& path, std::span<const char> content, GError** error);

}  // namespace nimbet::seams
