// The system log (syslog, identity "ZAVServe") that takes the event log's place.
#ifndef PLATFORM_SYSTEM_LOG_H_
#define PLATFORM_SYSTEM_LOG_H_

#include <string>

namespace platform {

// An information entry.
void SystemLogInfo(const std::string& message);
// An error entry.
void SystemLogError(const std::string& message);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LOG_H_
