// A fixed set of threads that run the calls of bus callers, fairly: each
// caller has a queue of its own and the threads take the callers in turn.
#ifndef PLATFORM_DBUS_CALL_POOL_H_
#define PLATFORM_DBUS_CALL_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::bus {

// A caller with many queued calls delays another caller's call by at most
// one call per thread: a caller that queues its first call goes to the end
// of the turn, and a caller whose call is taken goes there again while it
// has more.
class CallPool {
 public:
  explicit CallPool(size_t threads);
  ~CallPool() { Stop(); }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `task` behind the caller's earlier ones. False once the pool is
  // stopping; throws std::bad_alloc when the queue cannot grow.
  bool Post(const std::string& caller, std::function<void()> task);
  // Runs what was posted, then ends the threads.
  void Stop();

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> queues_;  // callers with tasks
  std::list<std::string> turn_;  // each caller of queues_ once, the next to be served first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALL_POOL_H_
