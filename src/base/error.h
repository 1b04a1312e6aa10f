// A failure, worded for the user. A default-made Error means success.
#pragma once

#include <string>

namespace vintor {

struct Error {
  std::string msg;  // shown to the user as it is

  static Error of(std::string m) {
    Error e;
    e.msg = std::move(m);
    return e;
  }
  bool failed() const { return !msg.empty(); }
  bool ok() const { return !failed(); }
  explicit operator bool() const { return failed(); }
};

}  // namespace vintor
