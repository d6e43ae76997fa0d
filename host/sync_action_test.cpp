#include "host/sync_action.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/time.h"

namespace {

int64_t Milliseconds(const platform::CalendarTime& time) {
  platform::FileTime file_time = 0;
  EXPECT_TRUE(platform::FileTimeFromCalendar(time, &file_time));
  return file_time / 10'000;
}

TEST(SyncActionTest, TimestampsHaveEighteenDigitsWithFourForTheMilliseconds) {
  EXPECT_EQ(FormatTimestampMilliseconds(Milliseconds({2026, 12, 16, 14, 5, 9, 7})),
            "202612161405090007");
  EXPECT_EQ(FormatTimestampMilliseconds(Milliseconds({2026, 1, 2, 3, 4, 5, 999})),
            "202601020304050999");
  // One millisecond past the last of a year carries into every field.
  EXPECT_EQ(FormatTimestampMilliseconds(Milliseconds({2026, 12, 31, 23, 59, 59, 999}) + 1),
            "202701010000000000");
}

TEST(SyncActionTest, TimestampsFollowTheClock) {
  // Each test runs in a process of its own, so no burst has run ahead of the clock.
  std::string before = FormatTimestampMilliseconds(platform::CurrentFileTime() / 10'000);
  std::string id = FormatUtcTimestamp();
  std::string after = FormatTimestampMilliseconds(platform::CurrentFileTime() / 10'000);
  ASSERT_EQ(id.size(), 18u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(id, before);
  EXPECT_LE(id, after);
}

// A start goes on after the latest queued id, which a run before may have
// handed out ahead of the clock; one further ahead than a year, or of another
// form, a client chose, and it is passed over.
TEST(SyncActionTest, IdsGoOnAfterAKeptIdAheadOfTheClock) {
  // Years back, so that the ids handed out stay behind the real clock.
  const int64_t now = Milliseconds({2020, 2, 28, 14, 5, 9, 7});
  const int64_t year = int64_t{366} * 24 * 60 * 60 * 1000;
  platform::ScopedCurrentTime clock(now * 10'000);
  EXPECT_EQ(LatestKeptTimestamp(), FormatTimestampMilliseconds(now + year));
  struct Case {
    std::string kept;
    int64_t next;
  } cases[] = {
      {FormatTimestampMilliseconds(now + 60'000), now + 60'001},
      {FormatTimestampMilliseconds(now + year), now + year + 1},
      {FormatTimestampMilliseconds(now - 5), now},
      {FormatTimestampMilliseconds(now + year + 1), now},
      {"202013161405090007", now},  // no month 13
      {"202002281405091000", now},  // no millisecond 1000
      {"a-client-id", now},
  };
  for (const Case& c : cases) {
    ScopedTimestampRestart new_process;
    KeepTimestampsAfter(c.kept);
    EXPECT_EQ(FormatUtcTimestamp(), FormatTimestampMilliseconds(c.next)) << c.kept;
  }
}

TEST(SyncActionTest, ConcurrentTimestampsAreStrictlyIncreasingAndUnique) {
  constexpr int kThreads = 4, kIds = 2000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kIds; ++i) ids[t].push_back(FormatUtcTimestamp());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const std::vector<std::string>& own : ids) {
    for (size_t i = 1; i < own.size(); ++i) EXPECT_LT(own[i - 1], own[i]);
    unique.insert(own.begin(), own.end());
  }
  EXPECT_EQ(unique.size(), size_t{kThreads * kIds});
}

}  // namespace
