// A failure, worded for the user. A default-made Error means success.
// [[nodiscard]] on the type: a dropped Error is a failure nobody saw, so the
// build refuses it; a failure that is ignored on purpose goes through
// logIgnored (base/log.h), which writes it to the log.
#pragma once

#include <string>

namespace vintor {

struct [[nodiscard]] Error {
  std::string msg;  // shown to the user as it is

  static Error of(std::string m) {
    Error e;
    e.msg = std::move(m);
    return e;
  }
  bool failed() const { return !msg.empty(); }
  bool ok() const { return !failed(); }
};

}  // namespace vintor
