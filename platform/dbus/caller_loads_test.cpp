// Tests of CallerLoads: what callers may make the host hold, and AnswerSizes.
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
  loads.Start("big", "m", 3 * kMiB);
  loads.Start("small", "m", 10);
  loads.Answer("small", "m", 100, 10, 10);
  loads.Written("small", 10);
  loads.Answer("big", "m", 100, 3 * kMiB, 3 * kMiB);
  EXPECT_EQ(loads.HeldBy("big"), 3 * kMiB);
  EXPECT_EQ(loads.Share(), 8 * kMiB);  // "small" holds nothing any more
  loads.Accept("small", 100);
  EXPECT_EQ(loads.Share(), 4 * kMiB);
  EXPECT_FALSE(loads.Refuses("big", 100));
  loads.Accept("big", 100);
  loads.Start("big", "m", 3 * kMiB);
  loads.Answer("big", "m", 100, 3 * kMiB, 3 * kMiB);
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
  loads.Drop("a", 7 * kMiB);
  EXPECT_FALSE(loads.Refuses("b", 2 * kMiB));
  EXPECT_EQ(loads.held(), 0u);
}

TEST(CallerLoadsTest, CallsStartWhileTheirExpectedAnswersFit) {
  constexpr uint64_t kNothing = UINT64_MAX;
  struct Case {
    const char* what;
    std::optional<uint64_t> running;  // the answer a running call of the caller is expected to make
    uint64_t others;                  // what another caller holds unwritten
    std::optional<uint64_t> next;     // the next call's expected answer
    bool starts;
    uint64_t queue = 64 * kMiB;
  };
  const Case cases[] = {
      {"a caller's first call", kNothing, 0, 2 * kMiB, true},
      {"an answer of unknown size beside another", std::nullopt, 0, std::nullopt, false},
      {"a known answer beside one of unknown size", std::nullopt, 0, 1 * kMiB, true},
      {"within the share", 1 * kMiB, 0, 2 * kMiB, true},
      {"past the share", 3 * kMiB, 1 * kMiB, 2 * kMiB, false},
      {"a small answer past the share", 4 * kMiB, 1 * kMiB, 10, false},
      {"alone past the share, within the bound", kNothing, 2 * kMiB, 5 * kMiB, true},
      {"alone past the bound", kNothing, 4 * kMiB, 5 * kMiB, false},
      {"past the answers the bus may queue", 1 * kMiB, 0, 3 * kMiB + 1, false, 4 * kMiB},
      {"an answer larger than the queue, alone", kNothing, 0, 5 * kMiB, true, 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerLoads loads(8 * kMiB, c.queue);
    if (c.others != 0) {
      loads.Accept("other", 0);
      loads.Start("other", "m", c.others);
      loads.Answer("other", "m", 0, c.others, c.others);
    }
    loads.Accept("caller", 100);
    if (c.running != kNothing) loads.Start("caller", "m", c.running);
    loads.Accept("caller", 100);
    EXPECT_EQ(loads.MayStart("caller", "m", c.next), c.starts);
    // An answer of unknown size of another method starts beside it.
    EXPECT_TRUE(loads.MayStart("caller", "other method", std::nullopt));
  }
}

TEST(AnswerSizesTest, TheLargestRecentAnswerIsExpectedAndOldOnesAreForgotten) {
  AnswerSizes sizes;
  AnswerSizes::Clock::time_point start;
  EXPECT_EQ(sizes.Expected("DownloadPiece"), std::nullopt);
  sizes.Seen("DownloadPiece", 16 * kMiB, start);
  sizes.Seen("DownloadPiece", 1000, start + std::chrono::seconds(5));
  EXPECT_EQ(sizes.Expected("DownloadPiece"), 16 * kMiB);
  EXPECT_EQ(sizes.Expected("GetStats"), std::nullopt);
  sizes.Seen("DownloadPiece", 1000, start + std::chrono::seconds(12));
  EXPECT_EQ(sizes.Expected("DownloadPiece"), 16 * kMiB);
  sizes.Seen("DownloadPiece", 2000, start + std::chrono::seconds(25));
  EXPECT_EQ(sizes.Expected("DownloadPiece"), 2000u);
}

}  // namespace
}  // namespace platform::bus
