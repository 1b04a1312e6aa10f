// A failure, worded for the user. A default-made Error means success.
#pragma once

#include <string>

namespace vintor {

struct Error {
  std::string msg;   // shown to the user as it is
  bool api = false;  // the service answered with status 300 or more (an apiError)
  int Status = 0;    // that status
  std::string Code;  // the answer's `code` member

  static Error of(std::string m) {
    Error e;
    e.msg = std::move(m);
    return e;
  }
  bool failed() const { return api || !msg.empty(); }
  explicit operator bool() const { return failed(); }
};

}  // namespace vintor
