// What the adapter knows of one class of the type library: its name, class id
// and the D-Bus interfaces its objects carry (generated from the type library).
#ifndef PLATFORM_DBUS_BUS_CLASS_H_
#define PLATFORM_DBUS_BUS_CLASS_H_

#include <systemd/sd-bus.h>

#include "platform/object_model/guid.h"
#include "platform/object_model/object.h"

namespace platform::bus {

struct BusInterface {
  const char* name;  // null when the class has none
  const sd_bus_vtable* vtable;
};

struct BusClass {
  const char* name;  // the coclass: "ZAVMaster", "User", ...
  Guid clsid;
  BusInterface interface;  // its default interface
  BusInterface events;     // its event source (signals only)
  bool (*implements)(ComObject* object);  // the checked downcast to the default interface
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_CLASS_H_
