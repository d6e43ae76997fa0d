// The registration switches and the service's installation.
#include "service/service_module.h"

#include <cstdio>

#include "platform/file_system.h"
#include "platform/object_model/guid.h"
#include "platform/service_manager.h"
#include "platform/system_files.h"
#include "platform/system_log.h"
#include "platform/system_paths.h"
#include "service/registration.h"

namespace {

using platform::ConfigScope;

// Message boxes of the installation become stderr and the system log.
void ReportInstallFailure(const char* text) {
  std::fprintf(stderr, "%s: %s\n", kServiceName, text);
  platform::SystemLogError(text);
}

// The host's open files: about 64 of its own, at most 8 at once for each of
// the most call threads (1,024), and one for the storage folder each
// logged-in user keeps open. systemd gives a service 1,024 unless told.
constexpr int kOpenFileLimit = 65536;

// With Type=notify systemd counts the start as complete only when the process sends READY=1, which
// Run does after the engine has loaded. The quotes around the path keep one with spaces a single
// word.
std::string UnitText(const std::string& module_path) {
  return "[Unit]\nDescription=ZAVService\nRequires=dbus.service\nAfter=dbus.service\n\n"
         "[Service]\nType=notify\nExecStart=\"" + module_path + "\"\nRestart=on-failure\n"
         "LimitNOFILE=" + std::to_string(kOpenFileLimit) + "\n\n"
         "[Install]\nWantedBy=multi-user.target\n";
}

}  // namespace

std::string AppIdKey() { return "AppID/" + platform::GuidToString(platform::MakeGuid("{AE2F4A6B-8C0D-4EC5-87A9-1B3C5D7E9F1A}")); }

std::string ServiceUnitFile() { return platform::UnderSystemRoot("/etc/systemd/system/") + kServiceUnit; }

HRESULT CZAVServeModule::UpdateRegistryAppId(ConfigScope scope, bool do_register) {
  bool done = do_register ? platform::CreateConfigKey(scope, AppIdKey()) : platform::DeleteConfigKey(scope, AppIdKey());
  return done ? S_OK : E_FAIL;
}

void CZAVServeModule::RemoveService() {
  // The unit file's presence is the only mark of an installed service, for this method as for
  // Install.
  if (platform::PathExists(ServiceUnitFile())) {
    std::string ignored;
    // The result is dropped on purpose: the file is removed even when systemd cannot be reached.
    platform::DisableUnit(kServiceUnit, &ignored);
    platform::RemoveSystemFile(ServiceUnitFile());
  }
  // Done even without a unit file, because Start selects service mode by this value's presence
  // alone; left behind, it would send a plain local server to the system bus.
  platform::DeleteConfigValue(ConfigScope::kMachine, AppIdKey(), "LocalService");
}

bool CZAVServeModule::Install(const std::string& module_path) {
  // The existing unit is kept unread, even if it names another executable. RunSwitch calls
  // RemoveService beforehand, so that a new path takes effect.
  if (platform::PathExists(ServiceUnitFile())) return true;
  if (module_path.empty()) return false;
  // The file must be in place before EnableUnit, which refers to the unit by name only.
  if (!platform::WriteSystemFile(ServiceUnitFile(), UnitText(module_path))) {
    ReportInstallFailure("Could not start service");
    return false;
  }
  std::string error;
  switch (platform::EnableUnit(kServiceUnit, &error)) {
    case platform::ServiceManagerResult::kOk:
      return true;
    case platform::ServiceManagerResult::kUnreachable:
      ReportInstallFailure("Could not open Service Manager");
      break;
    case platform::ServiceManagerResult::kFailed:
      ReportInstallFailure("Could not start service");
      break;
  }
  // Both failures arrive here. Left in place, the file would make the next Install return true for
  // a service that was not enabled.
  platform::RemoveSystemFile(ServiceUnitFile());
  return false;
}

HRESULT CZAVServeModule::RunSwitch(CommandSwitch command, const std::string& module_path) {
  // Runs before the command is looked at, so kNone removes an installed service too.
  RemoveService();
  switch (command) {
    case CommandSwitch::kNone:
      return S_OK;
    case CommandSwitch::kRegServer:
    case CommandSwitch::kRegServerPerUser: {
      ConfigScope scope = command == CommandSwitch::kRegServer ? ConfigScope::kMachine : ConfigScope::kUser;
      HRESULT hr = UpdateRegistryAppId(scope, true);
      return FAILED(hr) ? hr : RegisterServer(scope, module_path);
    }
    case CommandSwitch::kUnregServer:
    case CommandSwitch::kUnregServerPerUser: {
      ConfigScope scope = command == CommandSwitch::kUnregServer ? ConfigScope::kMachine : ConfigScope::kUser;
      HRESULT hr = UnregisterServer(scope);
      // The key is deleted even when the bus files could not all be removed; if both steps fail,
      // the caller gets the first error.
      HRESULT app_id = UpdateRegistryAppId(scope, false);
      return FAILED(hr) ? hr : app_id;
    }
    case CommandSwitch::kService: {
      HRESULT hr = UpdateRegistryAppId(ConfigScope::kMachine, true);
      if (FAILED(hr)) return hr;
      if (!platform::WriteConfigValue(ConfigScope::kMachine, AppIdKey(), "LocalService", kServiceName)) return E_FAIL;
      if (!Install(module_path)) return E_FAIL;
      // Comes last, so the activation file names the unit only after Install has succeeded. A
      // later kRegServer rewrites that file without a unit.
      return RegisterServer(ConfigScope::kMachine, module_path, kServiceUnit);
    }
  }
  // Reached only by a value that matches none of the cases.
  return E_INVALIDARG;
}
