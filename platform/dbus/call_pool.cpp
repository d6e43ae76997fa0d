// The call threads: a queue per caller, the callers served in turn.
#include "platform/dbus/call_pool.h"

#include <algorithm>

namespace platform::bus {

CallPool::CallPool(size_t threads) {
  if (threads == 0) threads = 1;
  most_large_running_ = std::max<size_t>(1, threads - threads / 4);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

bool CallPool::Post(const std::string& caller, std::function<void()> task, bool large) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    auto [queue, added] = queues_.try_emplace(caller);
    Turn& turn = large ? large_turn_ : small_turn_;
    if (added) {
      try {
        turn.push_back(caller);
      } catch (...) {
        queues_.erase(queue);
        throw;
      }
    }
    try {
      queue->second.push_back({std::move(task), large});
    } catch (...) {
      if (added) {
        turn.pop_back();
        queues_.erase(queue);
      }
      throw;
    }
  }
  wake_.notify_one();
  return true;
}

void CallPool::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void CallPool::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  auto large_ready = [this] { return !large_turn_.empty() && large_running_ < most_large_running_; };
  for (;;) {
    wake_.wait(hold, [&] { return !small_turn_.empty() || large_ready() || (stopping_ && queues_.empty()); });
    if (small_turn_.empty() && !large_ready()) return;  // stopping, nothing left
    Turn& turn = small_turn_.empty() ? large_turn_ : small_turn_;
    auto queue = queues_.find(turn.front());
    Task task = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) {
      queues_.erase(queue);
      turn.pop_front();
    } else {
      Turn& next = TurnFor(queue->second.front());
      next.splice(next.end(), turn, turn.begin());  // allocates nothing
    }
    if (task.large) ++large_running_;
    hold.unlock();
    task.run();
    task.run = nullptr;  // what it holds goes outside the lock
    hold.lock();
    if (task.large) --large_running_;
    // A large call may have waited for this thread; a stopping pool's threads wait for the last call.
    if (task.large || stopping_) wake_.notify_all();
  }
}

}  // namespace platform::bus
