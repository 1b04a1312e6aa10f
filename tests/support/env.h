// The process environment, for tests and benchmarks that set it for the code
// under test or hand it on to a child. Reading a variable is std::getenv (or
// platform::getEnv); changing one goes through here. As in src/platform, a
// change that can fail returns an Error, empty on success.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vintor::test {

// Sets a variable of this process, replacing any value it had.
Error setEnv(const std::string& name, const std::string& value);
// Removes a variable of this process; fine when it was not set.
Error unsetEnv(const std::string& name);
// This process's whole environment, "NAME=value" each.
std::vector<std::string> environment();

}  // namespace vintor::test
