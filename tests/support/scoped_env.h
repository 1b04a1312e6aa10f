// Sets (or unsets) an environment variable for one scope and puts back what
// was there. Only for test executables that do not run tests in parallel threads.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/env.h"

namespace vintor::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setEnv(name_, *value);
    else
      unsetEnv(name_);
  }
  ~ScopedEnv() {
    if (old_)
      setEnv(name_, *old_);
    else
      unsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vintor::test
