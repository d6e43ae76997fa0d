// CZAVServeModule: the registration switches, and the server's run as a local
// server on the session bus or as a systemd service on the system bus.
#ifndef SERVICE_SERVICE_MODULE_H_
#define SERVICE_SERVICE_MODULE_H_

#include <string>

#include "platform/config_store.h"
#include "platform/object_model/result.h"
#include "service/command_line.h"
#include "service/product_names.h"

// The AppID's key: its presence marks a registered server, its value
// "LocalService" selects service mode.
std::string AppIdKey();
// /etc/systemd/system/zavserve.service below the system root.
std::string ServiceUnitFile();

class CZAVServeModule {
 public:
  // Carries out a registration switch. Every one first removes an installed
  // service and the AppID's "LocalService" value.
  HRESULT RunSwitch(CommandSwitch command, const std::string& module_path);

  // Writes the unit and asks systemd to enable it; true when the unit exists
  // already. Failures are said on stderr and in the system log.
  bool Install(const std::string& module_path);

  // Without a switch: runs the server until SIGTERM or SIGINT. An AppID key
  // in neither scope means the server was never registered: -ENOENT.
  HRESULT Start();

 private:
  HRESULT UpdateRegistryAppId(platform::ConfigScope scope, bool do_register);
  void RemoveService();
  HRESULT Run(bool service_mode);
};

#endif  // SERVICE_SERVICE_MODULE_H_
