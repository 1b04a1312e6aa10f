// logIgnored: the one way to go on without a failure must leave it in the
// log, with the words for what was not done, and stay silent on success.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"

namespace vintor {
namespace {

std::string logged(const Error& e, std::string_view notDone) {
  testing::internal::CaptureStderr();
  logIgnored(e, notDone);
  return testing::internal::GetCapturedStderr();
}

TEST(LogIgnored, SuccessWritesNothing) { EXPECT_EQ(logged(Error{}, "runs.json could not be saved"), ""); }

TEST(LogIgnored, FailureIsOneLineWithWhatWasNotDoneAndWhy) {
  const std::string line = logged(Error::of("No space left on device"), "runs.json could not be saved");
  // "YYYY/MM/DD HH:MM:SS " comes first, as on every line of the log.
  ASSERT_GT(line.size(), 20u);
  EXPECT_EQ(line.substr(20), "runs.json could not be saved: No space left on device\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace vintor
