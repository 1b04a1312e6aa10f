// The environment on POSIX systems.
#include "support/env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vintor::test {

namespace {

[[noreturn]] void changeFailed(const std::string& name) {
  std::fprintf(stderr, "the environment variable %s could not be changed: %s\n",
               name.c_str(), std::strerror(errno));
  std::abort();
}

}  // namespace

void setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) changeFailed(name);
}

void unsetEnv(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) changeFailed(name);
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace vintor::test
