#include "platform/fail_stop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

// The process ends with a failure, its cause on standard error, and nothing
// registered to run at its end runs.
TEST(FailStopTest, EndsTheProcessWithAFailureAndItsCause) {
  auto stop = [] {
    std::atexit([] { std::_Exit(0); });
    FailStop("test: the disk lost a write");
  };
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(EXIT_FAILURE), "test: the disk lost a write");
}

}  // namespace
}  // namespace platform
