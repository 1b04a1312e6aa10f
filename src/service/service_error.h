// A failure of a request to the service: the base Error with what the
// service itself said when it refused (its status and `code`), which some
// callers act on (a token no longer accepted, a run undone already).
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace vintor {

struct [[nodiscard]] ServiceError : Error {
  int status = 0;    // the refusal's HTTP status (300 or more); 0 when the service did not answer
  std::string code;  // the refusal's `code` member; "" when it had none

  ServiceError() = default;
  // A failure before or without an answer (no connection, a request that
  // cannot be formed, an answer that cannot be read). Implicit, so that
  // such a failure is returned as it is wherever a ServiceError is due.
  ServiceError(Error e) : Error(std::move(e)) {}
  // The service answered, refusing.
  bool answered() const { return status != 0; }
};

}  // namespace vintor
