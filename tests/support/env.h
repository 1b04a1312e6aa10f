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

}  // namespace vintor::test
