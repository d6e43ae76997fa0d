// syslog(3) with the service's identity.
#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>

namespace platform {

void SystemLogInfo(const std::string& message) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("ZAVServe", LOG_PID, LOG_DAEMON); });
  syslog(LOG_INFO, "%s", message.c_str());
}

}  // namespace platform
