// The system log (syslog) that takes the event log's place.
#ifndef PLATFORM_SYSTEM_LOG_H_
#define PLATFORM_SYSTEM_LOG_H_

#include <string>

namespace platform {

// The program names its entries once at start, before any thread; until then
// they carry the executable's name.
void OpenSystemLog(const std::string& identity);
// An information entry.
void SystemLogInfo(const std::string& message);
// An error entry.
void SystemLogError(const std::string& message);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_LOG_H_
