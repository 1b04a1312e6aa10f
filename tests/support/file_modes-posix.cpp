// File modes and named pipes on POSIX systems.
#include "support/file_modes.h"

#include <sys/stat.h>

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

}  // namespace vintor::test
