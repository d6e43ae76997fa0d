// The call pool serves callers in turn and each caller's calls in order.
#include "platform/dbus/call_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace platform::bus {
namespace {

TEST(CallPoolConcurrentTest, AnotherCallersCallWaitsForOneCallOfAFlood) {
  CallPool pool(1);
  std::mutex lock;
  std::vector<std::string> order;
  auto record = [&](std::string what) {
    std::lock_guard<std::mutex> hold(lock);
    order.push_back(std::move(what));
  };
  std::promise<void> started, release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(pool.Post("flood", [&] {
    started.set_value();
    gate.wait();
    record("flood 0");
  }));
  started.get_future().wait();
  // Queued while the only thread is busy: 50 calls of one caller, then one of another.
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(pool.Post("flood", [&, i] { record("flood " + std::to_string(i)); }));
  ASSERT_TRUE(pool.Post("other", [&] { record("other"); }));
  release.set_value();
  pool.Stop();

  ASSERT_EQ(order.size(), 52u);
  EXPECT_EQ(order[0], "flood 0");
  EXPECT_EQ(order[1], "flood 1");
  EXPECT_EQ(order[2], "other");
  std::vector<std::string> flood(order.begin() + 3, order.end());
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i], "flood " + std::to_string(i + 2));
  EXPECT_FALSE(pool.Post("late", [] {}));
}

}  // namespace
}  // namespace platform::bus
