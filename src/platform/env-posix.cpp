// Environment variables, the XDG folders and the host name on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "platform/env.h"
#include "platform/posix_internal.h"

namespace vintor::platform {

namespace posix_detail {

Error sysError(int e) { return Error::of(std::strerror(e)); }

std::string xdgBase(const char* var, std::string_view belowHome) {
  // Relative values are invalid for these variables and are ignored.
  std::string v = getEnv(var);
  if (!v.empty() && v.front() == '/') return v;
  std::string home = getEnv("HOME");
  if (home.empty()) return "";
  return posixpath::join(home, belowHome);
}

}  // namespace posix_detail

std::string getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string configBase() { return posix_detail::xdgBase("XDG_CONFIG_HOME", ".config"); }

std::string documentsDir() {
  std::string docs = posix_detail::xdgBase("XDG_DOCUMENTS_DIR", "Documents");
  struct stat sb {};
  if (!docs.empty() && ::stat(docs.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return docs;
  return getEnv("HOME");
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace vintor::platform
