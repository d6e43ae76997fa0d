#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(EventTest, AutomaticEventReleasesOneWait) {
  Event event(Event::Reset::kAutomatic, true);
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(1));
}

TEST(EventTest, ManualEventStaysSetUntilReset) {
  Event event(Event::Reset::kManual);
  EXPECT_FALSE(event.WaitFor(1));
  event.Set();
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, ConcurrentSetWakesWaiters) {
  Event event(Event::Reset::kManual);
  std::thread a([&] { event.Wait(); });
  std::thread b([&] { event.Wait(); });
  event.Set();
  a.join();
  b.join();
  EXPECT_TRUE(event.IsSet());
}

}  // namespace
}  // namespace platform
