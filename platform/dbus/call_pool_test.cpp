// The call pool serves callers in turn and each caller's calls in order.
#include "platform/dbus/call_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace platform::bus {
namespace {

// A pool of one thread, held by `caller`'s first call ("<caller> 0") until
// Release, and the order in which the calls ran.
class HeldPool {
 public:
  explicit HeldPool(const std::string& caller) {
    std::promise<void> started;
    EXPECT_TRUE(pool_.Post(caller, [this, caller, &started] {
      started.set_value();
      gate_.wait();
      Record(caller + " 0");
    }));
    started.get_future().wait();
  }
  ~HeldPool() {
    if (!released_) Release();
  }
  bool Post(const std::string& caller, std::string what, bool large = false) {
    return pool_.Post(caller, [this, what] { Record(what); }, large);
  }
  // Lets the first call end and runs the rest.
  std::vector<std::string> Release() {
    released_ = true;
    release_.set_value();
    pool_.Stop();
    return order_;
  }
  CallPool& pool() { return pool_; }

 private:
  void Record(std::string what) {
    std::lock_guard<std::mutex> hold(lock_);
    order_.push_back(std::move(what));
  }

  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  bool released_ = false;
  std::mutex lock_;
  std::vector<std::string> order_;
  CallPool pool_{1};  // ends first, while what its calls use is there
};

TEST(CallPoolConcurrentTest, AnotherCallersCallWaitsForOneCallOfAFlood) {
  HeldPool held("flood");
  // Queued while the only thread is busy: 50 calls of one caller, then one of another.
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(held.Post("flood", "flood " + std::to_string(i)));
  ASSERT_TRUE(held.Post("other", "other"));
  std::vector<std::string> order = held.Release();

  ASSERT_EQ(order.size(), 52u);
  EXPECT_EQ(order[0], "flood 0");
  EXPECT_EQ(order[1], "flood 1");
  EXPECT_EQ(order[2], "other");
  std::vector<std::string> flood(order.begin() + 3, order.end());
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i], "flood " + std::to_string(i + 2));
  EXPECT_FALSE(held.pool().Post("late", [] {}));
}

// Small calls go ahead of large ones queued by others; a caller's own calls
// keep their order.
TEST(CallPoolConcurrentTest, SmallCallsAreTakenBeforeQueuedLargeOnes) {
  HeldPool held("a");
  const struct {
    const char* caller;
    bool large;
  } posts[] = {{"b", true}, {"c", true}, {"e", true}, {"e", false}, {"d", false}};
  for (const auto& post : posts) {
    ASSERT_TRUE(held.Post(post.caller, std::string(post.caller) + (post.large ? " large" : " small"), post.large));
  }
  EXPECT_EQ(held.Release(), (std::vector<std::string>{"a 0", "d small", "b large", "c large", "e large", "e small"}));
}

// Large calls never hold the last quarter of the threads: a small call runs
// while every large call the pool takes is blocked.
TEST(CallPoolConcurrentTest, ASmallCallRunsWhileLargeOnesBlockTheThreadsTheyMayHold) {
  CallPool pool(4);
  std::mutex lock;
  std::condition_variable changed;
  int large_running = 0, most_large_running = 0;
  std::promise<void> small_ran;
  std::future<void> small_done = small_ran.get_future();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Post("large " + std::to_string(i), [&] {
      {
        std::lock_guard<std::mutex> hold(lock);
        most_large_running = std::max(most_large_running, ++large_running);
        changed.notify_all();
      }
      gate.wait();
      std::lock_guard<std::mutex> hold(lock);
      --large_running;
    }, true));
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return large_running == 3; });
  }
  ASSERT_TRUE(pool.Post("small", [&] { small_ran.set_value(); }));
  // A pool that gave the last thread to a large call would never run it; the
  // wait only bounds that failure.
  bool ran = small_done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  pool.Stop();
  EXPECT_TRUE(ran);
  EXPECT_EQ(most_large_running, 3);
}

}  // namespace
}  // namespace platform::bus
