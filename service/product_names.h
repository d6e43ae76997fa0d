// The product's names where the system sees them, defined here once and
// handed down to platform/, which names no product.
#ifndef SERVICE_PRODUCT_NAMES_H_
#define SERVICE_PRODUCT_NAMES_H_

#include <cstdlib>

#include "interfaces/zav_serve_lib_bus.h"
#include "platform/config_store.h"
#include "platform/dbus/bus_names.h"
#include "platform/system_log.h"
#include "platform/system_paths.h"

// The service's name: its system log entries, the AppID's "LocalService"
// value, the prefix of what it says on stderr.
inline constexpr char kServiceName[] = "ZAVServe";
inline constexpr char kServiceUnit[] = "zavserve.service";
// The configuration store's folder below /etc/ and $XDG_CONFIG_HOME/.
inline constexpr char kConfigFolderName[] = "caldrin";
// The environment variable that moves the system root.
inline constexpr char kSystemRootVariable[] = "ZAVSERVE_ROOT";

// On the bus the program owns the type library's name; its objects lie below
// the path spelled the same way.
inline platform::bus::BusNames ProductBusNames() { return {kTypeLibraryBusName}; }

// The program's first step, before any thread: the names platform/ needs.
inline void HandDownProductNames() {
  const char* root = std::getenv(kSystemRootVariable);
  platform::SetSystemRoot(root != nullptr ? root : "");
  platform::SetConfigFolderName(kConfigFolderName);
  platform::OpenSystemLog(kServiceName);
}

#endif  // SERVICE_PRODUCT_NAMES_H_
