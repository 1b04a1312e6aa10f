// The environment on POSIX systems.
#include "support/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vintor::test {

Error setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return Error::of(std::strerror(errno));
  return {};
}

Error unsetEnv(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return Error::of(std::strerror(errno));
  return {};
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace vintor::test
