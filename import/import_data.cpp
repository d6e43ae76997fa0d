// The ImportData object's operations: device list and scan, import start,
// cancel and the notification queue.
#include "import/import_data.h"

#include <cstdio>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "host/zav_master.h"
#include "import/data_import_notification.h"
#include "import/dev_obj_direct_fs.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/volumes.h"

namespace {

// The one is widened before the shift, because shifting a 32-bit int by 32 places is undefined.
// The value is 4294967296 bytes.
constexpr int64_t kFatMaxFileSize = int64_t{1} << 32;

}  // namespace

CImportData::CImportData(CZAVMaster* master) : master_(master) {}

CImportData::~CImportData() = default;

HRESULT CImportData::get_DeviceCount(int32_t* pVal) {
  CAutoCsLock hold(&DevicesLock);
  *pVal = Devices.Count();
  return S_OK;
}

HRESULT CImportData::GetDeviceAtIndex(int32_t Index, platform::ComPtr<IDevice>* Device) {
  CAutoCsLock hold(&DevicesLock);
  // An index with no device behind it leaves *Device as the caller passed it, and the result is
  // S_OK either way, so a caller has to start with a null pointer and test that.
  if (platform::ComPtr<CDevice> device = Devices.At(Index)) *Device = device;
  return S_OK;
}

HRESULT CImportData::GetDeviceWithId(const std::string& Id, platform::ComPtr<IDevice>* Device) {
  CAutoCsLock hold(&DevicesLock);
  if (platform::ComPtr<CDevice> device = FindDeviceById(Id)) *Device = device;
  return S_OK;
}

HRESULT CImportData::RescanDevices() {
  ScanDevices();
  return S_OK;
}

HRESULT CImportData::ImportDataFromDevice(const std::string& DeviceId,
                                          const std::string& UserId) {
  int32_t idle = ID_Idle;
  // The exchange lets one caller through from idle to running. A start during a run returns here,
  // before it could overwrite the ids of that run or reset its cancel event.
  if (!ImportState.compare_exchange_strong(idle, ID_Running)) return S_OK;
  this->DeviceId = DeviceId;
  this->UserId = UserId;
  // The event is manual-reset, so a cancel from an earlier run stays set until this line. The
  // reset comes before the thread starts; later it could wipe out a cancel meant for this run.
  CancelEvent.Reset();
  // The thread's lambda holds this reference, so the object outlives the run even when its callers
  // have let go of it.
  platform::ComPtr<CImportData> self(this);
  if (!platform::StartDetachedThread([self] { ImportThreadProc(self); })) {
    // No thread will end the run: back to idle here.
    this->DeviceId.clear();
    this->UserId.clear();
    ImportState.store(ID_Idle);
  }
  return S_OK;
}

HRESULT CImportData::get_ImportState(ImportDataState* pVal) {
  *pVal = static_cast<ImportDataState>(ImportState.load());
  return S_OK;
}

HRESULT CImportData::Cancel() {
  CancelEvent.Set();
  return S_OK;
}

HRESULT CImportData::PopNextImportNotification(
    platform::ComPtr<IDataImportNotification>* Notification) {
  CAutoCsLock hold(&NotificationsLock);
  // Taken from the front, so notifications come out in the order they were queued. With an empty
  // queue *Notification stays untouched, which is how a caller sees the end.
  if (platform::ComPtr<CDataImportNotification> notification = Notifications.TakeAt(0)) {
    *Notification = notification;
  }
  return S_OK;
}

void CImportData::ScanDevices() {
  // Held for the whole scan, so that looking a volume up and adding it are one step and two scans
  // at once cannot list it twice.
  CAutoCsLock hold(&DevicesLock);
  for (const std::string& root : platform::Volumes().ListVolumeRoots()) {
    platform::VolumeInformation info;
    if (!platform::Volumes().GetVolumeInformation(root, &info)) continue;
    // Serial and root both have to match. Another volume at a known root therefore gets an entry
    // of its own, while the old entry stays listed.
    if (FindDevice(kDevObjDirectFS, info.serial, root, "", "") != nullptr) continue;

    platform::ComPtr<CDevice> device;
    if (FAILED(platform::CreateObject(&device))) continue;
    auto volume = std::make_unique<DevObj_DirectFS>();
    volume->RootPath = root;
    volume->VolumeSerial = info.serial;
    volume->FriendlyName = root + " [" + (info.label.empty() ? "NONE" : info.label) + "]";
    volume->Id = CreateGuidString();
    // The prefix test takes in names such as FAT32 but not exFAT, which gets -1 like the other
    // file systems.
    volume->MaxFileSize = info.file_system.starts_with("FAT") ? kFatMaxFileSize : -1;
    volume->SetLog(g_pFileLog.load());
    device->SetDevice(std::move(volume));
    Devices.Add(device.get());  // a device no node can hold stays unlisted
  }
}

CDevice* CImportData::FindDevice(uint32_t kind, const std::string& serial,
                                 const std::string& root, const std::string& identity1,
                                 const std::string& identity2) {
  // Items are bare pointers, so the result is to be used only while DevicesLock is held.
  // FindDeviceById hands out a counted reference instead.
  std::vector<CDevice*> devices = Devices.Items();
  for (auto listed = devices.rbegin(); listed != devices.rend(); ++listed) {
    CDevice* device = *listed;
    const DevObj* volume = device->GetDevice();
    if (volume != nullptr && volume->Kind == kind && volume->VolumeSerial == serial &&
        volume->RootPath == root && volume->Identity1 == identity1 &&
        volume->Identity2 == identity2) {
      return device;
    }
  }
  return nullptr;
}

platform::ComPtr<CDevice> CImportData::FindDeviceById(const std::string& id) {
  std::vector<CDevice*> devices = Devices.Items();
  for (auto device = devices.rbegin(); device != devices.rend(); ++device) {
    if ((*device)->GetDevice() != nullptr && (*device)->GetDevice()->Id == id) return *device;
  }
  return nullptr;
}

void CImportData::QueueNotification(DataImportNotificationType type, const std::string& text,
                                    int64_t integer) {
  CAutoCsLock hold(&NotificationsLock);
  platform::ComPtr<CDataImportNotification> notification;
  if (FAILED(platform::CreateObject(&notification))) return;
  // Device paths need not be UTF-8; the administration program reads text.
  notification->Set(type, platform::ToValidUtf8(text), integer);
  Notifications.Add(notification.get());  // one no node can hold is lost, as when not made
}
