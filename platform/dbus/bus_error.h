// The D-Bus error that stands for a failed HRESULT.
#ifndef PLATFORM_DBUS_BUS_ERROR_H_
#define PLATFORM_DBUS_BUS_ERROR_H_

#include <string>

#include "platform/object_model/result.h"

namespace platform::bus {

// <prefix><Name> (E_FAIL, E_INVALIDARG, ... or HRESULT_XXXXXXXX for a
// code without a name); E_OUTOFMEMORY is org.freedesktop.DBus.Error.NoMemory.
std::string BusErrorName(const std::string& prefix, HRESULT hr);
// The error's message: "HRESULT 0xXXXXXXXX".
std::string BusErrorMessage(HRESULT hr);

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_ERROR_H_
