// systemd in place of the service control manager: unit enabling over the
// system bus (org.freedesktop.systemd1) and the notifications of a Type=notify unit.
#ifndef PLATFORM_SERVICE_MANAGER_H_
#define PLATFORM_SERVICE_MANAGER_H_

#include <string>

namespace platform {

enum class ServiceManagerResult {
  kOk,
  kUnreachable,  // no system bus or no systemd on it
  kFailed,       // systemd refused; `error` says why
};

// Reloads the unit files and enables `unit`.
ServiceManagerResult EnableUnit(const std::string& unit, std::string* error);
// Disables `unit` and reloads the unit files.
ServiceManagerResult DisableUnit(const std::string& unit, std::string* error);

// sd_notify: "READY=1", "STOPPING=1", "STATUS=..."; nothing outside systemd.
void NotifyServiceManager(const std::string& state);

}  // namespace platform

#endif  // PLATFORM_SERVICE_MANAGER_H_
