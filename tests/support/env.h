// The process environment, for tests and benchmarks that set it for the code
// under test or hand it on to a child. Reading a variable is std::getenv (or
// platform::getEnv); changing one goes through here. A change that fails
// ends the process: a test that went on under the wrong environment would
// test something else and say it passed.
#pragma once

#include <string>
#include <vector>

namespace vintor::test {

// Sets a variable of this process, replacing any value it had.
void setEnv(const std::string& name, const std::string& value);
// Removes a variable of this process; fine when it was not set.
void unsetEnv(const std::string& name);
// This process's whole environment, "NAME=value" each.
std::vector<std::string> environment();

// The environment for one start of the organizer as a child: this process's
// own without any of the organizer's settings (so that nothing of the
// caller's leaks in), and then these: its application folder, no window,
// its key file and the service's address.
inline std::vector<std::string> organizerEnvironment(const std::string& home, const std::string& keyFile,
                                                     const std::string& server) {
  std::vector<std::string> env;
  for (const std::string& v : environment()) {
    if (v.rfind("VINTOR_", 0) == 0 || v.rfind("PELLARO_", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("VINTOR_ORGANIZER_HOME=" + home);
  env.push_back("VINTOR_ORGANIZER_NO_WINDOW=1");
  env.push_back("VINTOR_ORGANIZER_KEYFILE=" + keyFile);
  env.push_back("PELLARO_SERVER=" + server);
  return env;
}

}  // namespace vintor::test
