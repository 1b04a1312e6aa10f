// Whole-file reading and writing for the settings and run records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace vintor::platform {

// Returns "" on success, else the system's error text. The old content is gone once the open
// succeeds, so a later failure leaves a partial file under this name.
std::string writePrivateFile(std::string_view path, std::string_view bytes) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  // An existing file keeps its mode through O_TRUNC; the secret-bearing
  // files must never be readable by others.
  ::fchmod(fd, 0600);
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return err;
    }
    // A write may take only part: of 10000 bytes, if 4096 go out, the next pass starts at 4096.
    at += std::size_t(n);
  }
  if (::fsync(fd) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return std::strerror(errno);
  return "";
}

// An existing `to` is replaced in one step, so readers see the old file or the new one; both paths
// must be on one file system.
std::string replaceFile(std::string_view from, std::string_view to) {
  if (std::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return std::strerror(errno);
  return "";
}

// A failed open or a non-regular file leaves `out` as it was; a read error leaves it holding what
// came before the error.
bool readFile(std::string_view path, std::string& out) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return true;
}

}  // namespace vintor::platform
