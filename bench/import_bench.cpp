// Importing device trees against cp -r of the same trees on the same file
// system, side by side in each round: 1 GiB of 4 MiB files, and 2,000 files of
// 0-20 KB beside 50 of 4 MiB. Usage: import_bench [rounds], default 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "import/import_data.h"
#include "platform/file_system.h"
#include "testing/fake_volumes.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;

// Builds two trees on disk, mounts the root of each as a fake volume, and times an import of it
// against shell copies of its "QX" folder. The import works on a master that holds one user, whose
// id ties together the cache file in the tree, the storage folder and the import call. Output is
// cleared and synced before every timing, so each starts from the same state. Times are kept per
// tree in round order, since the closing ratios pair the entries of one round. A failed write,
// command or import exits with 1, so a summary appears only when every timing succeeded.
constexpr size_t kLargeFileSize = 4 << 20;

struct Tree {
  const char* name = "";
  std::string root;  // the device's root, holding "QX"
  std::string device_id;
  // Checked against the count the import reports at its end, so it must cover just the files meant
  // to be imported.
  int files = 0;
  uint64_t bytes = 0;
  std::vector<double> import_seconds, copy_seconds, copy_synced_seconds;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  platform::Result<platform::File> file = platform::File::Open(path, platform::File::Mode::kCreateAlways);
  if (!file.ok() || !file->Write(content.data(), content.size()).ok()) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

std::string Content(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The factor 131 alone would repeat every 256 bytes; i / 4093 shifts the pattern along the file.
  // With seed 5 the first bytes are 5 and 136. Only the seed's low 8 bits matter, so 256 seeds
  // give 256 contents, enough for each file of the large tree.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093 + seed);
  return bytes;
}

void AddFile(Tree* tree, const std::string& relative, size_t size, uint32_t seed) {
  WriteFile(tree->root + "QX/" + relative, Content(size, seed));
  ++tree->files;
  tree->bytes += size;
}

void MakeLargeFileTree(Tree* tree) {
  // 256 files of 4 MiB make 1 GiB over 16 folders; file17 goes to folder1.
  for (int i = 0; i < 256; ++i) {
    AddFile(tree, "folder" + std::to_string(i % 16) + "/file" + std::to_string(i), kLargeFileSize, i);
  }
}

// Photos and documents in nested folders, as a client lays them out.
void MakeSmallFileTree(Tree* tree) {
  // A fixed start makes the sizes the same on each run, so results can be compared. The unsigned
  // product wraps at 2^32 as intended.
  uint32_t random = 12345;
  auto next = [&random] { return random = random * 1103515245 + 12345; };
  for (int i = 0; i < 2000; ++i) {
    // 20 and 7 share no factor, so the files spread over all 140 folders; small27 goes to
    // media/7/6.
    std::string folder = "media/" + std::to_string(i % 20) + "/" + std::to_string(i % 7);
    // The shift drops the low bits, which repeat soonest in such a generator. The remainder lies
    // in 0 to 20,000, so an empty file is possible; the first file gets 3,744 bytes.
    AddFile(tree, folder + "/small" + std::to_string(i) + ".jpg", (next() >> 8) % 20001, i);
  }
  for (int i = 0; i < 50; ++i) {
    AddFile(tree, "media/" + std::to_string(i % 20) + "/video" + std::to_string(i) + ".mp4",
            kLargeFileSize, i);
  }
}

double TimeImport(CImportData* import, const std::string& device_id, const std::string& user_id,
                  int expected_files) {
  auto start = std::chrono::steady_clock::now();
  import->ImportDataFromDevice(device_id, user_id);
  for (;;) {
    // Polled every millisecond until idle, so the time can run over by about that much.
    ImportDataState state = ID_None;
    import->get_ImportState(&state);
    if (state == ID_Idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Taken before the notifications are drained, so that this work is not timed.
  double seconds = Seconds(start);
  ComPtr<IDataImportNotification> last;
  // Empties the queue and keeps the last entry; anything left over would mix with the next round's
  // notifications.
  for (;;) {
    ComPtr<IDataImportNotification> notification;
    import->PopNextImportNotification(&notification);
    if (!notification) break;
    last = notification;
  }
  DataImportNotificationType type = DIT_None;
  int64_t count = 0;
  if (last) {
    last->get_Type(&type);
    last->get_IntegerItem(&count);
  }
  // The last notification has to be the final count and match the tree, 2,050 for the small one,
  // so an import that skipped files never passes as a fast one. With no notification at all the
  // type stays DIT_None and fails too.
  if (type != DIT_Imported_Final_count || count != expected_files) {
    fprintf(stderr, "import failed (last notification %d, %lld)\n", type,
            static_cast<long long>(count));
    exit(1);
  }
  return seconds;
}

double TimeCommand(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
  return Seconds(start);
}

// Clean start for the next timing: no earlier output, nothing dirty.
void Reset(const std::string& storage, const std::string& copy) {
  std::filesystem::remove_all(storage);
  // The copy must be gone because cp -r into an existing folder would put QX inside it instead of
  // creating it under that name.
  std::filesystem::remove_all(copy);
  if (system("sync") != 0) exit(1);
}

// Sorts its own copy, as the caller still needs the round order for the ratios. At least one value
// is required; for an even count the median is the upper of the middle two.
void Summarise(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  printf("  %-26s min %.2f  median %.2f  max %.2f\n", what, values.front(),
         values[values.size() / 2], values.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  // Text that is no number reads as 0 and becomes one round, which Summarise needs to have a
  // value.
  if (rounds < 1) rounds = 1;
  TestFolder work;
  std::string storage = work / "storage";
  std::string copy = work / "copy";
  std::string user_id = CreateGuidString();
  Tree trees[2];
  trees[0].name = "1 GiB of 4 MiB files";
  // The slash at the end is needed, since "QX/" is appended directly to the root.
  trees[0].root = work / "large/";
  trees[1].name = "2,000 small + 50 large";
  trees[1].root = work / "small/";
  MakeLargeFileTree(&trees[0]);
  MakeSmallFileTree(&trees[1]);

  ComPtr<CZAVMaster> master;
  platform::CreateObject(&master);
  ComPtr<CUser> user;
  platform::CreateObject(&user, master.get());
  {
    CAutoCsLock fields(&user->Lock);
    user->Id = user_id;
    user->StorageFolder = storage;
  }
  {
    // The block gives the lock up again before any import starts.
    CAutoCsLock users(&master->UsersLock);
    master->Users.Add(user.get());
  }

  FakeVolumes volumes;
  ComPtr<CImportData> import;
  platform::CreateObject(&import, master.get());
  for (int i = 0; i < 2; ++i) {
    // Written without AddFile, so that it does not count among the files the import should report.
    WriteFile(trees[i].root + "QX/cache/" + user_id + ".xml", "<x/>");
    FakeVolumes::Volume volume;
    // Each volume gets its own serial, 0x1 and 0x2, to keep the two devices apart.
    volume.info.serial = "0x" + std::to_string(i + 1);
    volumes.Mount(trees[i].root, volume);
    import->RescanDevices();
    ComPtr<IDevice> listed;
    import->GetDeviceAtIndex(i, &listed);
    // The volumes are mounted and scanned one by one, so that the device just added is found at
    // index i.
    listed->get_Id(&trees[i].device_id);
  }

  // The import makes every stored file durable before it reports it; cp leaves
  // its copy in the page cache, so it is timed with and without a sync after it.
  for (int round = 0; round < rounds; ++round) {
    for (Tree& tree : trees) {
      Reset(storage, copy);
      tree.import_seconds.push_back(TimeImport(import.get(), tree.device_id, user_id, tree.files));
      Reset(storage, copy);
      tree.copy_seconds.push_back(TimeCommand("cp -r " + tree.root + "QX " + copy));
      Reset(storage, copy);
      tree.copy_synced_seconds.push_back(TimeCommand("cp -r " + tree.root + "QX " + copy + " && sync"));
      // The ratio is copy time over import time, so higher is better for the import: 3 s for cp
      // and sync against 4 s for the import gives 0.75, above the 0.5 target.
      printf("round %d, %s: import %.2f s, cp -r %.2f s, cp -r && sync %.2f s: "
             "import at %.2f x of cp + sync, %.2f x of cp\n",
             round + 1, tree.name, tree.import_seconds.back(), tree.copy_seconds.back(),
             tree.copy_synced_seconds.back(),
             tree.copy_synced_seconds.back() / tree.import_seconds.back(),
             tree.copy_seconds.back() / tree.import_seconds.back());
      fflush(stdout);
    }
  }
  Reset(storage, copy);

  for (Tree& tree : trees) {
    printf("%s (%d files, %.0f MiB), %d rounds (target: import >= 0.5 x of cp + sync):\n",
           tree.name, tree.files, static_cast<double>(tree.bytes) / (1 << 20), rounds);
    Summarise("import s", tree.import_seconds);
    Summarise("cp -r s", tree.copy_seconds);
    Summarise("cp -r && sync s", tree.copy_synced_seconds);
    // Formed within each round, so that a slow spell of the disk tends to touch both sides of a
    // ratio; their median need not equal the ratio of the medians.
    std::vector<double> synced_ratio, ratio;
    for (size_t i = 0; i < tree.import_seconds.size(); ++i) {
      synced_ratio.push_back(tree.copy_synced_seconds[i] / tree.import_seconds[i]);
      ratio.push_back(tree.copy_seconds[i] / tree.import_seconds[i]);
    }
    Summarise("speed x of cp + sync", synced_ratio);
    Summarise("speed x of cp", ratio);
  }
  // Takes out the user added at the start, under the same lock that guarded the adding.
  CAutoCsLock users(&master->UsersLock);
  master->Users.Remove(user.get());
  return 0;
}
