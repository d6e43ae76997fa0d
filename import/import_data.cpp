// The ImportData object's operations: device list and scan, import start,
// cancel and the notification queue.
#include "import/import_data.h"

#include <cstdio>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "import/data_import_notification.h"
#include "import/dev_obj_direct_fs.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/volumes.h"

namespace {

constexpr int64_t kFatMaxFileSize = int64_t{1} << 32;

template <class T>
void ReleaseAll(CLockedPtrList* list) {
  void* item = nullptr;
  while (list->GetAt(0, &item)) {
    list->RemoveAt(0);
    static_cast<T*>(item)->Release();
  }
}

}  // namespace

CImportData::~CImportData() {
  ReleaseAll<CDevice>(&Devices);
  ReleaseAll<CDataImportNotification>(&Notifications);
}

HRESULT CImportData::get_DeviceCount(int32_t* pVal) {
  CAutoCsLock hold(&DevicesLock);
  *pVal = Devices.GetCount();
  return S_OK;
}

HRESULT CImportData::GetDeviceAtIndex(int32_t Index, platform::ComPtr<IDevice>* Device) {
  CAutoCsLock hold(&DevicesLock);
  void* item = nullptr;
  if (Devices.GetAt(Index, &item)) *Device = static_cast<CDevice*>(item);
  return S_OK;
}

HRESULT CImportData::GetDeviceWithId(const std::string& Id, platform::ComPtr<IDevice>* Device) {
  CAutoCsLock hold(&DevicesLock);
  for (int32_t i = 0; i < Devices.GetCount(); ++i) {
    void* item = nullptr;
    if (!Devices.GetAt(i, &item)) break;
    auto* device = static_cast<CDevice*>(item);
    if (device->GetDevice() != nullptr && device->GetDevice()->Id == Id) {
      *Device = device;
      break;
    }
  }
  return S_OK;
}

HRESULT CImportData::RescanDevices() {
  ScanDevices();
  return S_OK;
}

HRESULT CImportData::ImportDataFromDevice(const std::string& DeviceId,
                                          const std::string& UserId) {
  int32_t idle = ID_Idle;
  if (!ImportState.compare_exchange_strong(idle, ID_Running)) return S_OK;
  this->DeviceId = DeviceId;
  this->UserId = UserId;
  CancelEvent.Reset();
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
  void* item = nullptr;
  if (!Notifications.GetAt(0, &item)) return S_OK;
  Notifications.RemoveAt(0);
  auto* notification = static_cast<CDataImportNotification*>(item);
  *Notification = notification;
  notification->Release();  // the list's reference went to the caller
  return S_OK;
}

void CImportData::ScanDevices() {
  CAutoCsLock hold(&DevicesLock);
  for (const std::string& root : platform::Volumes().ListVolumeRoots()) {
    platform::VolumeInformation info;
    if (!platform::Volumes().GetVolumeInformation(root, &info)) continue;
    if (FindDevice(kDevObjDirectFS, info.serial, root, "", "") != nullptr) continue;

    platform::ComPtr<CDevice> device;
    if (FAILED(platform::CreateObject(&device))) continue;
    auto volume = std::make_unique<DevObj_DirectFS>();
    volume->RootPath = root;
    volume->VolumeSerial = info.serial;
    volume->FriendlyName = root + " [" + (info.label.empty() ? "NONE" : info.label) + "]";
    volume->Id = CreateGuidString();
    volume->MaxFileSize = info.file_system.starts_with("FAT") ? kFatMaxFileSize : -1;
    volume->SetLog(g_pFileLog.load());
    device->SetDevice(std::move(volume));
    if (Devices.Add(device.get())) device->AddRef();
  }
}

CDevice* CImportData::FindDevice(uint32_t kind, const std::string& serial,
                                 const std::string& root, const std::string& identity1,
                                 const std::string& identity2) {
  CAutoCsLock hold(&DevicesLock);
  for (int32_t i = Devices.GetCount() - 1; i >= 0; --i) {
    void* item = nullptr;
    if (!Devices.GetAt(i, &item)) continue;
    auto* device = static_cast<CDevice*>(item);
    const DevObj* volume = device->GetDevice();
    if (volume != nullptr && volume->Kind == kind && volume->VolumeSerial == serial &&
        volume->RootPath == root && volume->Identity1 == identity1 &&
        volume->Identity2 == identity2) {
      return device;
    }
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
  if (Notifications.Add(notification.get())) notification->AddRef();
}
