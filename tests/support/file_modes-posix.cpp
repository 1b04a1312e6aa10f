// File modes and named pipes on POSIX systems.
#include "support/file_modes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vintor::test {

int modeOf(const std::filesystem::path& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return -1;
  return int(sb.st_mode & 07777);
}

Error makeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return Error::of(std::strerror(errno));
  return {};
}

Error lockAgainstChanges(const std::filesystem::path& path, bool locked) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error::of(std::strerror(errno));
  int flags = 0;
  int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  int e = errno;
  ::close(fd);
  if (rc != 0) return Error::of(std::strerror(e));
  return {};
}

}  // namespace vintor::test
