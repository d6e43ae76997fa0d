// FailStop: the cause in the system log, then _exit.
#include "platform/fail_stop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/system_log.h"

namespace platform {

namespace {

std::mutex g_seam_lock;
std::function<void(const std::string&)> g_seam;

}  // namespace

ScopedFailStop::ScopedFailStop(std::function<void(const std::string&)> instead)
    : ScopedTestSeam(
          [](std::function<void(const std::string&)> in_place) {
            std::lock_guard<std::mutex> hold(g_seam_lock);
            return std::exchange(g_seam, std::move(in_place));
          },
          std::move(instead)) {}

void FailStop(const std::string& cause) {
  std::function<void(const std::string&)> instead;
  {
    std::lock_guard<std::mutex> hold(g_seam_lock);
    instead = g_seam;
  }
  if (instead) {
    instead(cause);
    return;
  }
  SystemLogError(cause);
  std::fprintf(stderr, "%s\n", cause.c_str());
  // Not exit: it would run destructors under the threads that go on, and a
  // database closed on the way would copy back a log the disk may not hold.
  _exit(EXIT_FAILURE);
}

}  // namespace platform
