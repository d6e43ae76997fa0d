// The server's run: the master and the bus adapter, the engine, the wait for
// a stop signal and the stop sequence.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "filehost/client_path.h"
#include "filehost/file_host.h"
#include "filehost/rename_intent.h"
#include "host/event_notification.h"
#include "host/sync_group.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "import/data_import_notification.h"
#include "import/device.h"
#include "import/import_data.h"
#include "interfaces/zav_serve_lib_bus.h"
#include "platform/dbus/bus_adapter.h"
#include "platform/hard_link_guard.h"
#include "platform/object_model/class_table.h"
#include "platform/service_manager.h"
#include "platform/stop_signals.h"
#include "platform/system_log.h"
#include "service/service_module.h"

namespace {

using platform::ConfigScope;

constexpr auto kLocalServerPause = std::chrono::milliseconds(1000);

// The bus's callers stand where the connected clients stood: the event
// reaches them as a signal from the master's path.
class BusEventSink final : public _IZAVMasterEvents {
 public:
  BusEventSink(platform::bus::BusAdapter* adapter, std::string path) : adapter_(adapter), path_(std::move(path)) {}
  HRESULT ServiceShutdown() override {
    return adapter_->EmitSignal(path_, interface_.c_str(), "ServiceShutdown") >= 0 ? S_OK : E_FAIL;
  }

 private:
  platform::bus::BusAdapter* adapter_;
  std::string path_;
  const std::string interface_ = std::string(kTypeLibraryBusName) + "._IZAVMasterEvents";
};

// Said in the system log and, outside service mode, on standard output.
void Report(bool service_mode, const std::string& text) {
  platform::SystemLogInfo(text);
  if (!service_mode) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
}

// A whole number of Settings.conf from `least` to `most`; `otherwise` when
// it is missing or not such a number.
uint64_t SettingNumber(const char* name, uint64_t otherwise, uint64_t most = UINT64_MAX, uint64_t least = 1) {
  auto text = platform::ReadConfigValue(ConfigScope::kMachine, "Settings", name);
  uint64_t number = 0;
  if (text && std::from_chars(text->data(), text->data() + text->size(), number).ec == std::errc() &&
      number >= least && number <= most) {
    return number;
  }
  return otherwise;
}

// A request's texts may come back escaped, six times as long, in one answer
// (a rename's two names, a sync action's id): they must fit in a message.
size_t LongestRequestText(uint64_t max_message_bytes) { return max_message_bytes / 16; }

// The classes besides the master's; those that work on the master are made
// with `master`, which its factory in the same table holds: the bus lets go
// of the objects it made before the table ends.
void RegisterClasses(platform::ClassTable* classes, CZAVMaster* master) {
  classes->Register(CLSID_User, std::make_unique<platform::ObjectFactory<CUser, CZAVMaster*>>(master));
  classes->Register(CLSID_SyncGroup,
                    std::make_unique<platform::ObjectFactory<CSyncGroup, CZAVMaster*>>(master));
  classes->Register(CLSID_EventNotification, std::make_unique<platform::ObjectFactory<CEventNotification>>());
  // Holds no state: one object serves every caller.
  classes->Register(CLSID_FileHost,
                    std::make_unique<platform::SingletonFactory<CFileHost, CZAVMaster*>>(master));
  classes->Register(CLSID_ImportData,
                    std::make_unique<platform::ObjectFactory<CImportData, CZAVMaster*>>(master));
  classes->Register(CLSID_Device, std::make_unique<platform::ObjectFactory<CDevice>>());
  classes->Register(CLSID_DataImportNotification, std::make_unique<platform::ObjectFactory<CDataImportNotification>>());
}

}  // namespace

HRESULT CZAVServeModule::Start() {
  bool registered = platform::ConfigKeyExists(ConfigScope::kUser, AppIdKey()) ||
                    platform::ConfigKeyExists(ConfigScope::kMachine, AppIdKey());
  if (!registered) {
    std::fprintf(stderr, "%s: not registered (run it once with -RegServer or -RegServerPerUser)\n", kServiceName);
    return -ENOENT;
  }
  return Run(platform::ReadConfigValue(ConfigScope::kMachine, AppIdKey(), "LocalService").has_value());
}

HRESULT CZAVServeModule::Run(bool service_mode) {
  // Before any thread starts, so that every thread inherits the mask and
  // only the wait below takes these signals.
  platform::BlockStopSignals();

  platform::ClassTable classes;
  classes.Register(CLSID_ZAVMaster, std::make_unique<platform::SingletonFactory<CZAVMaster>>());
  platform::ComPtr<IZAVMaster> created;
  HRESULT hr = classes.CreateInstanceOf<IZAVMaster>(CLSID_ZAVMaster, &created);
  if (FAILED(hr)) return hr;
  platform::ComPtr<CZAVMaster> master = platform::ObjectCast<CZAVMaster>(created);
  RegisterClasses(&classes, master.get());
  uint64_t max_message_bytes = SettingNumber("MaxBusMessageBytes", platform::bus::kDefaultMaxMessageBytes,
                                             platform::bus::kMostMaxMessageBytes, platform::bus::kLeastMaxMessageBytes);
  master->MaxRequestTextBytes = std::min<uint64_t>(
      SettingNumber("MaxRequestTextBytes", kDefaultMaxRequestTextBytes, SIZE_MAX), LongestRequestText(max_message_bytes));
  master->MaxRequestXmlNodes = SettingNumber("MaxRequestXmlNodes", kDefaultMaxRequestXmlNodes, SIZE_MAX);
  master->SettleStorage = [held = master.get()] { SettleRenameIntents(held); };
  master->MaxAnswerBytes = platform::bus::LargestReplyArray(max_message_bytes);
  master->MaxHistorySearchesPerCaller =
      SettingNumber("MaxHistorySearchesPerCaller", kDefaultMaxHistorySearchesPerCaller, SIZE_MAX);
  // A path of 4,096 bytes holds at most 2,048 components.
  master->MaxPathDepth = SettingNumber("MaxPathDepth", kDefaultMaxPathDepth, kMaxPathBytes / 2);

  platform::bus::BusOptions options;
  options.names = ProductBusNames();
  options.kind = service_mode ? platform::bus::BusKind::kSystem : platform::bus::BusKind::kSession;
  options.call_threads = SettingNumber("CallThreads", platform::bus::kDefaultCallThreads, 1024);
  options.max_unanswered_bytes = SettingNumber("MaxUnansweredBytes", platform::bus::kDefaultMaxUnansweredBytes);
  options.max_objects_per_caller = SettingNumber("MaxObjectsPerCaller", platform::bus::kDefaultMaxObjectsPerCaller);
  options.max_objects = SettingNumber("MaxObjects", platform::bus::kDefaultMaxObjects);
  options.max_message_bytes = max_message_bytes;
  options.max_text_bytes = SettingNumber("MaxTextBytes", platform::bus::kDefaultMaxTextBytes);
  // The file host answers every request with a frame, long texts included.
  options.texts_unbounded = {"FileHost"};
  options.bus_lost = [] { platform::SignalBusLost(); };
  options.shared_classes = {"ZAVMaster", "FileHost"};
  options.caller_left = [held = master.get()](const std::string& caller) { held->CallerLeft(caller); };
  platform::bus::BusAdapter adapter(classes, kBusClasses, options);
  int r = adapter.Start();
  std::string master_path = r >= 0 ? adapter.ExportPinned(master.get(), "ZAVMaster") : "";
  platform::ComPtr<BusEventSink> sink;
  uint32_t cookie = 0;
  if (r >= 0 && SUCCEEDED(platform::CreateObject(&sink, &adapter, master_path))) master->Advise(sink.get(), &cookie);
  if (r >= 0) r = adapter.RequestName();
  if (r < 0) {
    std::fprintf(stderr, "%s: cannot serve %s on the %s bus: %s\n", kServiceName, kTypeLibraryBusName,
                 service_mode ? "system" : "session", std::strerror(-r));
    adapter.Stop();
    return E_FAIL;
  }
  if (service_mode) platform::NotifyServiceManager("STATUS=Starting the engine");
  // Ready only once the engine has loaded: a host without its settings and
  // users must not pass for a running one.
  platform::Status started = master->StartEngine();
  bool bus_lost = false;
  if (!started.ok()) {
    std::string reason = "Service not started: " + started.ToString();
    if (service_mode) platform::NotifyServiceManager("STATUS=" + reason);
    std::fprintf(stderr, "%s: %s\n", kServiceName, reason.c_str());
    platform::SystemLogError(reason);
  } else {
    if (service_mode) {
      platform::NotifyServiceManager("READY=1");
      platform::NotifyServiceManager("STATUS=Running");
    }
    Report(service_mode, "Service started/resumed");
    if (!platform::KernelGuardsHardLinks()) {
      platform::SystemLogInfo(
          "Hard-linked files below the storage folders are not served: the kernel does not keep "
          "accounts from linking files they cannot read (fs.protected_hardlinks is not 1)");
    }
    for (platform::ServiceSignal signal; (signal = platform::WaitForStopSignal()) != platform::ServiceSignal::kStop;) {
      if (signal == platform::ServiceSignal::kBusLost) {
        bus_lost = true;
        break;
      }
      Report(service_mode, "Bad service request");
    }
  }
  if (bus_lost) {
    // Unreachable now: the service manager starts it again (Restart=on-failure).
    const char* text = "Lost the connection to the bus: stopping with a failure, to be restarted";
    if (service_mode) platform::NotifyServiceManager(std::string("STATUS=") + text);
    std::fprintf(stderr, "%s: %s\n", kServiceName, text);
    platform::SystemLogError(text);
  }

  if (service_mode) platform::NotifyServiceManager("STOPPING=1");
  master->Fire_ServiceShutdown();
  master->Unadvise(cookie);
  master->ShutdownEngine();
  adapter.ReleaseName();
  adapter.Stop();
  if (!service_mode) std::this_thread::sleep_for(kLocalServerPause);
  if (service_mode) Report(service_mode, "Service stopped");
  if (bus_lost) return E_FAIL;
  return started.ok() ? S_OK : E_NOT_READY;
}
