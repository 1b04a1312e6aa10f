// Test steps whose outcome depends on permissions applying to the user
// (root passes every check): run as they are for an ordinary user, and as
// the other account, in a copy of this process, when the tests run as root.
// Header-only: for tests that link GoogleTest.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "support/other_user.h"

namespace vintor::test {

inline void runUnprivileged(const std::function<void()>& steps) {
  if (!runsAsRoot()) return steps();
  bool passed = false;
  Error e = runAsOtherUser([&] {
    steps();
    return !::testing::Test::HasFailure();
  }, passed);
  ASSERT_TRUE(e.ok()) << e.msg;
  EXPECT_TRUE(passed) << "the steps failed as user " << kOtherUid << " (their failures are above)";
}

}  // namespace vintor::test
