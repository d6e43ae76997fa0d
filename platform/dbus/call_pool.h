// A fixed set of threads that run the calls of bus callers.
#ifndef PLATFORM_DBUS_CALL_POOL_H_
#define PLATFORM_DBUS_CALL_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::bus {

class CallPool {
 public:
  explicit CallPool(size_t threads);
  ~CallPool() { Stop(); }
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // False once the pool is stopping.
  bool Post(std::function<void()> task);
  // Runs what was posted, then ends the threads.
  void Stop();

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_CALL_POOL_H_
