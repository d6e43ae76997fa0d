// HRESULT to D-Bus error names.
#include "platform/dbus/bus_error.h"

#include <cstdio>

namespace platform::bus {

namespace {

// Turns a failed HRESULT into a D-Bus error name and message; codes without a name here fall back
// to their hex digits, so different codes stay distinguishable to the client.
const char* ResultName(HRESULT hr) {
  switch (hr) {
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_FAIL: return "E_FAIL";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_NOT_READY: return "E_NOT_READY";
    case E_DISK_FULL: return "E_DISK_FULL";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    case CONNECT_E_NOCONNECTION: return "CONNECT_E_NOCONNECTION";
    case CONNECT_E_CANNOTCONNECT: return "CONNECT_E_CANNOTCONNECT";
    default: return nullptr;
  }
}

std::string Hex(HRESULT hr) {
  char text[16];
  // Eight digits and the NUL fit the 16 bytes.
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

std::string BusErrorName(const std::string& prefix, HRESULT hr) {
  if (hr == E_OUTOFMEMORY) return "org.freedesktop.DBus.Error.NoMemory";
  const char* name = ResultName(hr);
  // 0x80040200 becomes HRESULT_80040200; the word in front matters because no element of a D-Bus
  // name may start with a digit.
  return prefix + (name != nullptr ? name : "HRESULT_" + Hex(hr));
}

std::string BusErrorMessage(HRESULT hr) { return "HRESULT 0x" + Hex(hr); }

}  // namespace platform::bus
