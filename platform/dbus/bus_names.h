// The names an adapter serves under, handed down by the program: its
// well-known name, which also prefixes the adapter's own interfaces and
// errors, and the object paths below the path spelled the same way.
#ifndef PLATFORM_DBUS_BUS_NAMES_H_
#define PLATFORM_DBUS_BUS_NAMES_H_

#include <algorithm>
#include <string>

namespace platform::bus {

struct BusNames {
  std::string service;  // "org.example.Service"

  std::string Root() const {  // "/org/example/Service"
    std::string root = "/" + service;
    std::replace(root.begin(), root.end(), '.', '/');
    return root;
  }
  std::string FactoryPath() const { return Root() + "/Factory"; }
  std::string FactoryInterface() const { return service + ".Factory"; }
  std::string ObjectInterface() const { return service + ".Object"; }
  // Objects get <prefix><class>/<n>.
  std::string ObjectPathPrefix() const { return Root() + "/obj/"; }
  std::string ErrorPrefix() const { return service + ".Error."; }
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_NAMES_H_
