// The call threads: a queue per caller, the callers served in turn.
#include "platform/dbus/call_pool.h"

namespace platform::bus {

CallPool::CallPool(size_t threads) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

bool CallPool::Post(const std::string& caller, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    auto [queue, added] = queues_.try_emplace(caller);
    if (added) {
      try {
        turn_.push_back(caller);
      } catch (...) {
        queues_.erase(queue);
        throw;
      }
    }
    try {
      queue->second.push_back(std::move(task));
    } catch (...) {
      if (added) {
        turn_.pop_back();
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
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !turn_.empty(); });
      if (turn_.empty()) return;
      auto queue = queues_.find(turn_.front());
      task = std::move(queue->second.front());
      queue->second.pop_front();
      if (queue->second.empty()) {
        queues_.erase(queue);
        turn_.pop_front();
      } else {
        turn_.splice(turn_.end(), turn_, turn_.begin());  // allocates nothing
      }
    }
    task();
  }
}

}  // namespace platform::bus
