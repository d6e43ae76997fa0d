// Tests of WriteStallWatch: the queue's observations and the changes told.
#include "platform/dbus/write_stall.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::bus {
namespace {

using Change = WriteStallWatch::Change;

TEST(WriteStallWatchTest, AQueueThatStaysWithoutProgressIsToldOnceAndSoIsItsRecovery) {
  struct Observation {
    int second;
    uint64_t queued;
    Change told;
  };
  struct Case {
    const char* what;
    std::vector<Observation> observations;
  };
  // The times sit on both sides of the ten-second patience. In the second case the shrink at
  // second 9 restarts the wait, so the growth to 6 at second 18 comes after only nine seconds; in
  // the third, growth at second 10 is no progress and the stall is told.
  const Case cases[] = {
      {"an empty queue", {{0, 0, Change::kNone}, {60, 0, Change::kNone}}},
      {"a queue that shrinks now and then",
       {{0, 3, Change::kNone}, {8, 5, Change::kNone}, {9, 4, Change::kNone}, {18, 6, Change::kNone},
        {19, 0, Change::kNone}, {25, 2, Change::kNone}, {34, 2, Change::kNone}}},
      {"a queue that stays, then shrinks",
       {{0, 1, Change::kNone}, {9, 1, Change::kNone}, {10, 2, Change::kStalled}, {30, 6, Change::kNone},
        {31, 5, Change::kRecovered}, {40, 5, Change::kNone}, {41, 6, Change::kStalled}}},
      {"a queue that empties after a stall",
       {{0, 6, Change::kNone}, {12, 6, Change::kStalled}, {88, 0, Change::kRecovered}, {120, 1, Change::kNone},
        {129, 1, Change::kNone}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStallWatch watch(std::chrono::seconds(10));
    // The start lies an hour after the clock's epoch, where a default time point stands, so a
    // first observation that left the progress time unset would soon show up as a stall.
    WriteStallWatch::Clock::time_point start{std::chrono::hours(1)};
    for (const Observation& o : c.observations) {
      EXPECT_EQ(watch.Observe(o.queued, start + std::chrono::seconds(o.second)), o.told) << "at " << o.second;
    }
  }
}

}  // namespace
}  // namespace platform::bus
