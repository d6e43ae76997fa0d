// The call threads: a queue per caller, the callers served in turn.
#include "platform/dbus/call_pool.h"

#include <algorithm>

namespace platform::bus {

CallPool::CallPool(size_t threads) : most_large_running_(std::max<size_t>(1, threads - threads / 4)) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

bool CallPool::Post(const std::string& caller, std::function<void()> task, bool large) {
  {
    MutexLock hold(&lock_);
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
  wake_.Signal();
  return true;
}

void CallPool::Stop() {
  {
    MutexLock hold(&lock_);
    stopping_ = true;
  }
  wake_.SignalAll();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void CallPool::Work() {
  MutexLock hold(&lock_);
  for (;;) {
    while (small_turn_.empty() && !LargeReady() && !(stopping_ && queues_.empty())) wake_.Wait();
    if (small_turn_.empty() && !LargeReady()) return;  // stopping, nothing left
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
    hold.Unlock();
    task.run();
    task.run = nullptr;  // what it holds goes outside the lock
    hold.Lock();
    if (task.large) --large_running_;
    // A large call may have waited for this thread; a stopping pool's threads wait for the last call.
    if (task.large || stopping_) wake_.SignalAll();
  }
}

}  // namespace platform::bus
