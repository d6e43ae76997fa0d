// The class template shared by every class of the server, and the
// registration of the type library with its interfaces.
#include "interfaces/registration.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "interfaces/zav_serve_lib.h"

namespace {

using platform::ConfigScope;
using Values = std::initializer_list<std::pair<const char*, std::string>>;

// Stops at the first value that cannot be written and returns false. Values written before it stay
// in the store, since nothing is rolled back.
bool WriteValues(ConfigScope scope, const std::string& key, Values values) {
  for (const auto& [name, value] : values) {
    if (!platform::WriteConfigValue(scope, key, name, value)) return false;
  }
  return true;
}

// Registering and unregistering both build the key here, so they address the same entry. For the
// ZAVMaster class the result is "CLSID/{3A5C7E91-2B4D-4F60-8E1A-9C0D2F4B6A83}".
std::string ClassKey(const CoClassInfo& coclass) {
  return "CLSID/" + platform::GuidToString(coclass.clsid);
}

// Names the library without a version; RegisterTypeLibrary appends "/" and the version to reach
// the one entry it rewrites.
std::string TypeLibraryKey() { return "TypeLib/" + platform::GuidToString(LIBID_ZAVServeLib); }

std::string InterfaceKey(const InterfaceInfo& interface) {
  return "Interface/" + platform::GuidToString(interface.iid);
}

// The one template of the class scripts, filled with the class's CLSID and
// name. The module's own script holds an empty block and writes nothing.
bool RegisterClass(ConfigScope scope, const CoClassInfo& coclass, const std::string& module_path) {
  const std::string key = ClassKey(coclass);
  const std::string libid = platform::GuidToString(LIBID_ZAVServeLib);
  // The old key must be deleted before any value is written, or the delete would wipe the new
  // values. The chain ends at the first failure, which can leave the class removed or only partly
  // written. LocalServer32 holds the path twice, quoted in the unnamed value and bare in
  // ServerExecutable.
  return platform::CreateConfigKey(scope, "CLSID") && platform::DeleteConfigKey(scope, key) &&
         WriteValues(scope, key,
                     {{"", std::string(coclass.name) + " Class"},
                      {"AppID", platform::GuidToString(APPID_ZAVServe)}}) &&
         platform::CreateConfigKey(scope, key + "/Programmable") &&
         WriteValues(scope, key + "/LocalServer32",
                     {{"", "\"" + module_path + "\""}, {"ServerExecutable", module_path}}) &&
         WriteValues(scope, key + "/TypeLib", {{"", libid}}) &&
         WriteValues(scope, key + "/Version", {{"", kTypeLibraryVersion}});
}

// The library travels inside the executable, so its path is the module's.
bool RegisterTypeLibrary(ConfigScope scope, const std::string& module_path) {
  const std::string libid = platform::GuidToString(LIBID_ZAVServeLib);
  const std::string version_key = TypeLibraryKey() + "/" + kTypeLibraryVersion;
  char locale[16];
  // Writes the locale as lower-case hex without a prefix or padding, so 1033 would become "409" in
  // the key path.
  std::snprintf(locale, sizeof(locale), "%x", kTypeLibraryLocale);
  // Deletes only this version's key, so entries for other versions of the library survive a
  // registration.
  if (!platform::DeleteConfigKey(scope, version_key) ||
      !WriteValues(scope, version_key, {{"", kTypeLibraryName}}) ||
      !WriteValues(scope, version_key + "/" + locale + "/linux", {{"", module_path}}) ||
      !WriteValues(scope, version_key + "/FLAGS", {{"", "0"}})) {
    return false;
  }
  // Each interface points back to the library through its id and version, so both must match the
  // key written above.
  for (const InterfaceInfo& interface : kInterfaces) {
    const std::string key = InterfaceKey(interface);
    if (!platform::DeleteConfigKey(scope, key) || !WriteValues(scope, key, {{"", interface.name}}) ||
        !WriteValues(scope, key + "/TypeLib", {{"", libid}, {"Version", kTypeLibraryVersion}})) {
      return false;
    }
  }
  return true;
}

}  // namespace

HRESULT RegisterServer(ConfigScope scope, const std::string& module_path) {
  // The first failing class ends the registration; classes handled before it stay registered, and
  // the type library is not reached.
  for (const CoClassInfo& coclass : kCoClasses) {
    if (!RegisterClass(scope, coclass, module_path)) return E_FAIL;
  }
  return RegisterTypeLibrary(scope, module_path) ? S_OK : E_FAIL;
}

HRESULT UnregisterServer(ConfigScope scope) {
  // The &= operator does not short-circuit, so one failed delete still lets the rest be attempted.
  // With && the later keys would be skipped and left behind.
  bool removed = true;
  for (const CoClassInfo& coclass : kCoClasses) {
    removed &= platform::DeleteConfigKey(scope, ClassKey(coclass));
  }
  for (const InterfaceInfo& interface : kInterfaces) {
    removed &= platform::DeleteConfigKey(scope, InterfaceKey(interface));
  }
  // Removes the library key itself, and with it every version below, which is wider than the
  // single version that registering replaces.
  removed &= platform::DeleteConfigKey(scope, TypeLibraryKey());
  return removed ? S_OK : E_FAIL;
}
