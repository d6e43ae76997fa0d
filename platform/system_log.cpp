// syslog(3) under the identity the program gave.
#include "platform/system_log.h"

#include <syslog.h>

namespace platform {

namespace {

// openlog keeps the pointer: the text lives as long as the process.
std::string& Identity() {
  static std::string* identity = new std::string;
  return *identity;
}

}  // namespace

void OpenSystemLog(const std::string& identity) {
  Identity() = identity;
  openlog(Identity().c_str(), LOG_PID, LOG_DAEMON);
}

void SystemLogInfo(const std::string& message) { syslog(LOG_INFO, "%s", message.c_str()); }

void SystemLogError(const std::string& message) { syslog(LOG_ERR, "%s", message.c_str()); }

}  // namespace platform
