// syslog(3) with the service's identity.
#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>

namespace platform {

namespace {

void Write(int priority, const std::string& message) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("ZAVServe", LOG_PID, LOG_DAEMON); });
  syslog(priority, "%s", message.c_str());
}

}  // namespace

void SystemLogInfo(const std::string& message) { Write(LOG_INFO, message); }

void SystemLogError(const std::string& message) { Write(LOG_ERR, message); }

}  // namespace platform
