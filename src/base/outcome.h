// A value, or the failure that kept it from being made: for operations that
// give something and can fail, so the failure is not an out-parameter that a
// caller may forget to look at. [[nodiscard]] like Error. E is the kind of
// failure: Error, or one that carries more (the service's own refusal).
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"

namespace vintor {

template <class T, class E = Error>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  // A failure; one without words still counts as one, so a caller never
  // takes the missing value for a success.
  Outcome(E e) : error_(std::move(e)) {  // NOLINT: an Error is a failure
    if (error_.ok()) error_ = E(Error::of("failed without a reason"));
  }

  bool ok() const { return value_.has_value(); }
  bool failed() const { return !ok(); }
  // The failure; success when there is a value.
  const E& error() const { return error_; }
  // The value; only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  E error_;
};

}  // namespace vintor
