// Outcome: a value or a failure, never neither.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/outcome.h"

namespace vintor {
namespace {

TEST(Outcome, HoldsTheValueOrTheFailure) {
  Outcome<std::unique_ptr<int>> made(std::make_unique<int>(7));
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(made.failed());
  EXPECT_EQ(*made.value(), 7);
  EXPECT_TRUE(made.error().ok());

  Outcome<std::string> refused(Error::of("the port is taken"));
  EXPECT_TRUE(refused.failed());
  EXPECT_EQ(refused.error().msg, "the port is taken");
}

TEST(Outcome, AFailureWithoutWordsIsStillAFailure) {
  Outcome<int> none{Error{}};
  EXPECT_TRUE(none.failed());
  EXPECT_TRUE(none.error().failed());
}

}  // namespace
}  // namespace vintor
