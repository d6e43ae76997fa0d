// A fixed set of threads that run the calls of bus callers, fairly: each
// caller has a queue of its own and the threads take the callers in turn.
#ifndef PLATFORM_DBUS_CALL_POOL_H_
#define PLATFORM_DBUS_CALL_POOL_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform::bus {

// A caller with many queued calls delays another caller's call by at most
// one call per thread: a caller that queues its first call goes to the end
// of the turn, and a caller whose call is taken goes there again while it
// has more. Small calls (a GetStats beside a flood of pieces) have a turn of
// their own, taken first, and large ones never hold the last quarter of the
// threads, so a small call waits for no large one. A caller's calls start in
// the order it queued them.
class CallPool {
 public:
  explicit CallPool(size_t threads);
  ~CallPool() { Stop(); }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `task` behind the caller's earlier ones. False once the pool is
  // stopping; throws std::bad_alloc when the queue cannot grow.
  bool Post(const std::string& caller, std::function<void()> task, bool large = false);
  // Runs what was posted, then ends the threads.
  void Stop();

 private:
  struct Task {
    std::function<void()> run;
    bool large;
  };
  using Turn = std::list<std::string>;  // each caller once, the next to be served first

  void Work();
  // The turn a caller whose next call is `next` waits in.
  Turn& TurnFor(const Task& next) REQUIRES(lock_) { return next.large ? large_turn_ : small_turn_; }
  bool LargeReady() const REQUIRES(lock_) {
    return !large_turn_.empty() && large_running_ < most_large_running_;
  }

  const size_t most_large_running_;
  Mutex lock_;
  CondVar wake_{&lock_};
  std::unordered_map<std::string, std::deque<Task>> queues_ GUARDED_BY(lock_);  // callers with tasks
  Turn small_turn_ GUARDED_BY(lock_);
  Turn large_turn_ GUARDED_BY(lock_);
  size_t large_running_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALL_POOL_H_
