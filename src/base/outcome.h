// A value, or the failure that kept it from being made: for operations that
// give something and can fail, so the failure is not an out-parameter that a
// caller may forget to look at. [[nodiscard]] like Error.
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"

namespace vintor {

template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  // A failure; one without words still counts as one, so a caller never
  // takes the missing value for a success.
  Outcome(Error e) : error_(std::move(e)) {  // NOLINT: an Error is a failure
    if (error_.ok()) error_ = Error::of("failed without a reason");
  }

  bool ok() const { return value_.has_value(); }
  bool failed() const { return !ok(); }
  // The failure; success when there is a value.
  const Error& error() const { return error_; }
  // The value; only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace vintor
