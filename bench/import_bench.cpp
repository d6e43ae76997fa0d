// Importing 1 GiB of device files against cp of the same tree on the same file system.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "common/guid_string.h"
#include "host/zav_master.h"
#include "import/import_data.h"
#include "interfaces/zav_serve_lib_mocks.h"
#include "platform/file_system.h"
#include "testing/fake_volumes.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

constexpr int kFiles = 256;
constexpr size_t kFileSize = 4 << 20;  // 256 x 4 MiB = 1 GiB, 32 pieces each

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeImport(CImportData* import, const std::string& device_id, const std::string& user_id) {
  auto start = std::chrono::steady_clock::now();
  import->ImportDataFromDevice(device_id, user_id);
  for (;;) {
    ImportDataState state = ID_None;
    import->get_ImportState(&state);
    if (state == ID_Idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double seconds = Seconds(start);
  std::string last;
  for (;;) {
    ComPtr<IDataImportNotification> notification;
    import->PopNextImportNotification(&notification);
    if (!notification) break;
    DataImportNotificationType type = DIT_None;
    notification->get_Type(&type);
    if (type != DIT_Imported_File && type != DIT_Verify_Encryption_Complete)
      last = std::to_string(type);
  }
  if (last != std::to_string(DIT_Imported_Final_count)) {
    fprintf(stderr, "import failed (last notification %s)\n", last.c_str());
    exit(1);
  }
  return seconds;
}

}  // namespace

int main() {
  TestFolder work;
  std::string device = work / "device/";
  std::string storage = work / "storage";
  std::string copy = work / "copy";
  std::string user_id = CreateGuidString();

  std::filesystem::create_directories(device + "QX/cache");
  (void)platform::ReplaceFileAtomically(device + "QX/cache/" + user_id + ".xml", "<x/>");
  std::string content(kFileSize, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4093);
  for (int i = 0; i < kFiles; ++i) {
    std::string folder = device + "QX/folder" + std::to_string(i % 16) + "/";
    std::filesystem::create_directories(folder);
    platform::Result<platform::File> file = platform::File::Open(
        folder + "file" + std::to_string(i), platform::File::Mode::kCreateAlways);
    if (file.ok()) (void)file->Write(content.data(), content.size());
  }

  ComPtr<CZAVMaster> master;
  platform::CreateObject(&master);
  PublishMaster(master.get());
  ComPtr<NiceMock<MockIUser>> user;
  platform::CreateObject(&user);
  ON_CALL(*user, get_Id).WillByDefault(DoAll(SetArgPointee<0>(user_id), Return(S_OK)));
  ON_CALL(*user, get_StorageFolder).WillByDefault(DoAll(SetArgPointee<0>(storage), Return(S_OK)));
  user->AddRef();
  master->Users.Add(user.get());

  FakeVolumes volumes;
  FakeVolumes::Volume volume;
  volume.info.serial = "0x1";
  volumes.Mount(device, volume);
  ComPtr<CImportData> import;
  platform::CreateObject(&import);
  import->RescanDevices();
  ComPtr<IDevice> listed;
  import->GetDeviceAtIndex(0, &listed);
  std::string device_id;
  listed->get_Id(&device_id);

  // The import makes each stored file's metadata durable, which flushes its
  // pieces too; cp leaves its copy in the page cache, so it is also timed
  // with a sync after it.
  double best_import = 1e9;
  double best_copy = 1e9;
  double best_copy_synced = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(storage);
    std::filesystem::remove_all(copy);
    system("sync");
    best_import = std::min(best_import, TimeImport(import.get(), device_id, user_id));
    system("sync");
    auto start = std::chrono::steady_clock::now();
    if (system(("cp -r " + device + "QX " + copy).c_str()) != 0) return 1;
    best_copy = std::min(best_copy, Seconds(start));
    std::filesystem::remove_all(copy);
    system("sync");
    start = std::chrono::steady_clock::now();
    if (system(("cp -r " + device + "QX " + copy + " && sync").c_str()) != 0) return 1;
    best_copy_synced = std::min(best_copy_synced, Seconds(start));
  }
  double mib = static_cast<double>(kFiles) * kFileSize / (1 << 20);
  printf("import: %.0f MiB in %.3f s (%.0f MiB/s)\n", mib, best_import, mib / best_import);
  printf("cp -r:  %.0f MiB in %.3f s (%.0f MiB/s)\n", mib, best_copy, mib / best_copy);
  printf("cp -r && sync: %.3f s (%.0f MiB/s)\n", best_copy_synced, mib / best_copy_synced);
  printf("import / cp speed: %.2f x (target >= 0.5 x)\n", best_copy / best_import);
  printf("import / cp+sync speed: %.2f x\n", best_copy_synced / best_import);
  master->Users.Remove(user.get());
  user->Release();
  return 0;
}
