// Registration of the server with the bus, in place of the class keys and the
// type-library registrar: the D-Bus activation file, the bus policy and the
// introspection of every interface. Nothing else is written: on Linux the
// bus is the only reader of a class registration.
#ifndef SERVICE_REGISTRATION_H_
#define SERVICE_REGISTRATION_H_

#include <string>

#include "platform/config_store.h"
#include "platform/object_model/result.h"

// The machine scope writes the system bus's files (system-services, the
// policy in system.d, interfaces), the user scope the session bus's files
// below $XDG_DATA_HOME/dbus-1/ (a session bus admits only its user, so it has
// no policy file). Each file is rewritten whole, so registering twice leaves
// one copy. `module_path` is the executable's path; `systemd_unit`, when not
// empty, lets the system bus activate the server through that unit.
// E_INVALIDARG for a path the activation file cannot hold or a group name
// that is not one; E_FAIL when a file cannot be written.
HRESULT RegisterServer(platform::ConfigScope scope, const std::string& module_path,
                       const std::string& systemd_unit = "");

// Removes the files RegisterServer writes; what is not there counts as removed.
HRESULT UnregisterServer(platform::ConfigScope scope);

// The policy: only root owns the name; root and the members of the groups of
// the setting AllowedGroups (comma-separated, default "zavserve") call it.
// Empty when a group name holds anything but letters, digits, ".", "_" or "-".
// Groups the system does not know are left out and named on stderr.
std::string BusPolicy(const std::string& allowed_groups);

// The folders of the scope's bus files, for callers that show them.
std::string ActivationFile(platform::ConfigScope scope);
std::string PolicyFile();
std::string InterfaceFile(platform::ConfigScope scope, const std::string& interface);

#endif  // SERVICE_REGISTRATION_H_
