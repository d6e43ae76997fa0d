// Registration of the server's classes and type library in the configuration
// store, in place of the registry scripts and the type-library registrar.
#ifndef INTERFACES_REGISTRATION_H_
#define INTERFACES_REGISTRATION_H_

#include <string>

#include "platform/config_store.h"
#include "platform/object_model/guid.h"
#include "platform/object_model/result.h"

inline constexpr platform::Guid APPID_ZAVServe =
    platform::MakeGuid("{AE2F4A6B-8C0D-4EC5-87A9-1B3C5D7E9F1A}");

// Machine scope for the machine registration, user scope for the per-user
// variants. Each class key is rewritten whole, so registering again leaves one
// key per class with the values of the last registration. `module_path` is
// the executable's path, unquoted. E_FAIL when the store cannot be written.
HRESULT RegisterServer(platform::ConfigScope scope, const std::string& module_path);

// Removes the class keys, the type library and its interfaces; the "CLSID"
// key itself and everything else stay.
HRESULT UnregisterServer(platform::ConfigScope scope);

#endif  // INTERFACES_REGISTRATION_H_
