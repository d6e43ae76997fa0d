// Tests of CallerLoads: what callers may make the host hold.
#include "platform/dbus/caller_loads.h"

#include <gtest/gtest.h>

namespace platform::bus {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(CallerLoadsTest, ACallerPastItsShareOfUnwrittenAnswersIsRefusedUntilTheyAreWritten) {
  CallerLoads loads(8 * kMiB, 64 * kMiB);
  // Two callers share the bound: 4 MiB each.
  loads.Accept("big", 100);
  loads.Accept("small", 100);
  ASSERT_TRUE(loads.Reserve("big", 3 * kMiB));
  loads.Made("small", 0, 10);
  loads.Answered("small", 100);
  loads.Written("small", 10);
  loads.Made("big", 3 * kMiB, 3 * kMiB);
  loads.Answered("big", 100);
  EXPECT_EQ(loads.HeldBy("big"), 3 * kMiB);
  EXPECT_EQ(loads.Share(), 8 * kMiB);  // "small" holds nothing any more
  loads.Accept("small", 100);
  EXPECT_EQ(loads.Share(), 4 * kMiB);
  EXPECT_FALSE(loads.Refuses("big", 100));
  loads.Accept("big", 100);
  loads.Made("big", 0, 3 * kMiB);  // made without a reservation
  loads.Answered("big", 100);
  // 6 MiB unwritten: past its share, even for a small call; the other
  // caller is served, and a newcomer too.
  EXPECT_TRUE(loads.Refuses("big", 100));
  EXPECT_FALSE(loads.Refuses("small", 100));
  EXPECT_FALSE(loads.Refuses("new", 100));
  loads.Written("big", 3 * kMiB);
  EXPECT_FALSE(loads.Refuses("big", 100));
  EXPECT_EQ(loads.held(), 3 * kMiB + 100);
}

TEST(CallerLoadsTest, LargeRequestsPastTheBoundAreRefusedSmallOnesAreNot) {
  CallerLoads loads(8 * kMiB, 64 * kMiB);
  loads.Accept("a", 7 * kMiB);
  EXPECT_TRUE(loads.Refuses("b", 2 * kMiB));
  EXPECT_FALSE(loads.Refuses("b", CallerLoads::kSmallBytes));
  loads.Answered("a", 7 * kMiB);
  EXPECT_FALSE(loads.Refuses("b", 2 * kMiB));
  EXPECT_EQ(loads.held(), 0u);
}

TEST(CallerLoadsTest, RoomForAnAnswerIsReservedWhileItFits) {
  struct Case {
    const char* what;
    uint64_t reserved;  // for another answer of the caller
    uint64_t others;    // what another caller holds unwritten
    uint64_t next;      // the answer to reserve for
    bool fits;
    uint64_t queue = 64 * kMiB;
  };
  const Case cases[] = {
      {"a caller's first answer", 0, 0, 2 * kMiB, true},
      {"within the share", 1 * kMiB, 1 * kMiB, 2 * kMiB, true},
      {"past the share", 3 * kMiB, 1 * kMiB, 2 * kMiB, false},
      {"a small answer past the share", 4 * kMiB, 1 * kMiB, 10, true},
      {"alone past the share, within the bound", 0, 2 * kMiB, 5 * kMiB, true},
      {"alone past the bound", 0, 4 * kMiB, 5 * kMiB, false},
      {"a caller with the whole bound to itself, up to it", 6 * kMiB, 0, 2 * kMiB - 200, true},
      {"a caller with the whole bound to itself, past it", 6 * kMiB, 0, 2 * kMiB, false},
      {"past the answers the bus may queue", 1 * kMiB, 0, 3 * kMiB + 1, false, 4 * kMiB},
      {"an answer larger than the queue, alone", 0, 0, 5 * kMiB, true, 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerLoads loads(8 * kMiB, c.queue);
    if (c.others != 0) loads.Made("other", 0, c.others);
    loads.Accept("caller", 100);
    loads.Accept("caller", 100);
    if (c.reserved != 0) {
      ASSERT_TRUE(loads.Reserve("caller", c.reserved));
    }
    uint64_t held = loads.held();
    EXPECT_EQ(loads.Reserve("caller", c.next), c.fits);
    EXPECT_EQ(loads.held(), held + (c.fits ? c.next : 0));
  }
}

// Many answers of one caller, each reserved before it is made: however many
// calls ask at once, what they hold stays within the bound, and room comes
// back as answers are written.
TEST(CallerLoadsTest, ReservedAnswersNeverTakeTheHostPastTheBound) {
  constexpr uint64_t kAnswer = 31 * kMiB;
  CallerLoads loads(256 * kMiB, 64 * kMiB);
  for (int call = 0; call < 60; ++call) loads.Accept("caller", 200);
  int reserved = 0;
  for (int call = 0; call < 60; ++call) reserved += loads.Reserve("caller", kAnswer);
  EXPECT_EQ(reserved, 2);  // the bus queues two messages' worth
  EXPECT_LE(loads.held(), 256 * kMiB);
  loads.Made("caller", kAnswer, kAnswer + 16);
  loads.Answered("caller", 200);
  EXPECT_FALSE(loads.Reserve("caller", kAnswer));
  loads.Written("caller", kAnswer + 16);
  EXPECT_TRUE(loads.Reserve("caller", kAnswer));
  EXPECT_TRUE(loads.NeverFits(256 * kMiB + 1));
  EXPECT_FALSE(loads.NeverFits(256 * kMiB));
}

}  // namespace
}  // namespace platform::bus
