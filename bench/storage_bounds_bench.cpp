// Requests that meet what a client or someone with write access to a storage
// tree can make the host take on: paths deeper or longer than Linux holds,
// files planted larger than the host writes, a device node as a piece, a
// tree of 100,000 folders and one 60,000 folders deep made by hand. Each
// request is timed, with the process's peak RSS above idle during it; the
// deep tree's deletion runs with the open-file limit lowered to 64 and the
// open descriptors sampled.
// Usage: storage_bounds_bench [folder on the file system to measure]; default /tmp.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "filehost/stored_file_layout.h"
#include "testing/bench_support.h"
#include "testing/deep_tree.h"
#include "testing/transfer_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace testing_frames;

constexpr int kDeepLevels = 60000;
constexpr int kWideFolders = 100000;

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Sets the peak RSS back to the present RSS.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Outcome {
  std::string status;
  double ms = 0;
  double peak_mib = 0;  // above idle
};

long idle_kib = 0;

// Runs `call` (which returns the answer's status), timed; gives up waiting
// after `patience` and then runs `unblock` so the call can end.
template <typename Call>
Outcome Measure(Call call, std::chrono::seconds patience = std::chrono::seconds(60),
                std::function<void()> unblock = nullptr) {
  ResetPeakRss();
  auto start = Clock::now();
  std::future<std::string> answer = std::async(std::launch::async, call);
  Outcome outcome;
  if (answer.wait_for(patience) != std::future_status::ready) {
    outcome.status = "blocked";
    if (unblock) unblock();
    (void)answer.get();
  } else {
    outcome.status = answer.get();
  }
  outcome.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  outcome.peak_mib = (StatusKiB("VmHWM:") - idle_kib) / 1024.0;
  return outcome;
}

void Report(const char* name, const Outcome& outcome) {
  printf("  %-58s status %-8s %9.1f ms  peak RSS +%7.1f MiB\n", name, outcome.status.c_str(),
         outcome.ms, outcome.peak_mib);
  fflush(stdout);
}

// Ends the program when a step of the setup fails: figures over a broken
// setup would mislead.
[[noreturn]] void Fail(const char* step) {
  fprintf(stderr, "benchmark step failed: %s\n", step);
  std::abort();
}

std::string Status(const Answer& answer) { return std::to_string(answer.header_status); }

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Stores `file` whole in one piece; its version id.
std::string Store(TransferClient& client, const std::string& file, const std::string& text) {
  std::string fid = client.UploadPiece(file, "", 0, Bytes(text))["fid"];
  Answer done = client.UploadFinalize(file, fid, static_cast<int64_t>(text.size()), 1);
  if (done.header_status != 0) Fail(("storing " + file).c_str());
  return fid;
}

void Grow(const std::string& path, uint64_t size) {
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) Fail(path.c_str());
}

// One entry of a version index, as UTF-16LE, and the lines around them.
std::string Utf16Le(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += {c, '\0'};
  return bytes;
}
const std::string kIndexLine = Utf16Le("  <file>00000000-0000-4000-8000-000000000000</file>\n");
const uint64_t kIndexLineBytes = kIndexLine.size();

// Writes a version index in the host's form with as many entries as fit
// below kMaxVersionIndexBytes less one; their number.
uint64_t PlantIndexNearTheBound(const std::string& path) {
  std::string head = "\xFF\xFE" + Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<files>\n");
  std::string tail = Utf16Le("</files>\n");
  uint64_t entries = (kMaxVersionIndexBytes - kIndexLineBytes - head.size() - tail.size()) /
                     kIndexLineBytes;
  std::string block;
  for (int i = 0; i < 4096; ++i) block += kIndexLine;
  std::ofstream index(path, std::ios::binary | std::ios::trunc);
  index << head;
  for (uint64_t written = 0; written < entries; written += 4096) {
    index.write(block.data(), static_cast<std::streamsize>(
                                  std::min<uint64_t>(4096, entries - written) * kIndexLineBytes));
  }
  index << tail;
  if (!index.flush()) Fail(path.c_str());
  return entries;
}

// Counts the process's open descriptors through a listing of /proc/self/fd
// opened once, so that counting needs no descriptor under a lowered limit.
class DescriptorCounter {
 public:
  DescriptorCounter() : listing_(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DescriptorCounter() {
    if (listing_ >= 0) close(listing_);
  }
  DescriptorCounter(const DescriptorCounter&) = delete;
  DescriptorCounter& operator=(const DescriptorCounter&) = delete;

  int Count() const {
    char buffer[8192];
    int count = 0;
    lseek(listing_, 0, SEEK_SET);
    for (long read; (read = syscall(SYS_getdents64, listing_, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < read;) {
        auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
        if (entry->d_name[0] != '.') ++count;
        at += entry->d_reclen;
      }
    }
    return count - 1;  // the listing's own
  }

 private:
  int listing_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string parent = argc > 1 ? argv[1] : "/tmp";
  std::string work = parent + "/zav-storage-bounds-bench-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(work + "data");
  std::filesystem::create_directories(work + "storage");
  CZAVMaster* master = TransferMaster(work + "data/");
  const std::string group = "9f8e7d6c-0000-4000-8000-00000000b0d5";
  platform::ComPtr<CUser> archive =
      AddSessionUser(master, "5e6f7a8b-0000-4000-8000-0000000b0d01", "archive", UT_Archive, "",
                     work + "storage", "d1e2f3a4-1111-4111-8111-111111111111");
  platform::ComPtr<CUser> member =
      AddSessionUser(master, "5e6f7a8b-0000-4000-8000-0000000b0d02", "member", UT_Sync, group,
                     work + "storage", "d1e2f3a4-2222-4222-8222-222222222222");
  platform::ComPtr<CUser> other =
      AddSessionUser(master, "5e6f7a8b-0000-4000-8000-0000000b0d03", "other", UT_Sync, group,
                     work + "storage", "d1e2f3a4-3333-4333-8333-333333333333");
  CFileHost host(master);
  TransferClient archive_client(&host, archive.get());
  TransferClient member_client(&host, member.get());
  const std::string archive_root = work + "storage/" + FieldOf(archive, &CUser::Id) + "/";
  const std::string group_root = work + "storage/" + group + "/";

  std::string piece_fid = Store(archive_client, "piece.bin", "abcd");
  std::string metadata_fid = Store(archive_client, "metadata.bin", "abcd");
  std::string device_fid = Store(archive_client, "device.bin", "abcd");
  std::string fifo_fid = Store(archive_client, "fifo.bin", "abcd");
  Store(member_client, "index.bin", "abcd");
  idle_kib = StatusKiB("VmRSS:");
  printf("Idle RSS %.1f MiB, load %s\n", idle_kib / 1024.0, LoadAverage().c_str());

  std::string deep_target;
  for (int level = 0; level < kDeepLevels; ++level) deep_target += level ? "\\a" : "a";
  // The clients' frames are made before the clock starts.
  std::vector<uint8_t> deep_rename = RequestFrame(
      archive_client.Xml("<folder>gone</folder><newfolder>" + deep_target + "</newfolder>"),
      FieldOf(archive, &CUser::SessionKey));
  Report("RenameFolder to 60,000 components (missing source)", Measure([&] {
           return Status(archive_client.Call(&CFileHost::RenameFolder, deep_rename));
         }));
  std::vector<uint8_t> long_rename = RequestFrame(
      member_client.Xml("<folder>gone</folder><newfolder>" + std::string(130000, 'n') +
                        "</newfolder>"),
      FieldOf(member, &CUser::SessionKey));
  Report("RenameFolder to a name of 130,000 characters (sync)", Measure([&] {
           return Status(member_client.Call(&CFileHost::RenameFolder, long_rename));
         }));

  Grow(archive_root + "piece.bin/" + PieceFileName(piece_fid, 0), uint64_t{1} << 30);
  Report("DownloadPiece of a 1 GiB sparse piece", Measure([&] {
           return Status(archive_client.DownloadPiece("piece.bin", piece_fid, 0));
         }));
  Grow(VersionMetadataPath(archive_root + "metadata.bin/", metadata_fid), uint64_t{1} << 30);
  Report("DownloadInitialize with 1 GiB sparse metadata", Measure([&] {
           return Status(archive_client.DownloadInitialize("metadata.bin", "metadata.bin"));
         }));
  Grow(group_root + "index.bin/" + kStoredFileMarker, uint64_t{1} << 30);
  Report("sync upload (piece and finalize) with a 1 GiB sparse index", Measure([&] {
           std::string fid = member_client.UploadPiece("index.bin", "", 0, Bytes("efgh"))["fid"];
           return Status(member_client.UploadFinalize("index.bin", fid, 4, 1));
         }));
  // Just under the bound, an index in the host's own form is read and
  // written whole: what that costs a planted one.
  Store(member_client, "long.bin", "abcd");
  uint64_t entries = PlantIndexNearTheBound(group_root + "long.bin/" + kStoredFileMarker);
  std::string long_case = "sync upload, index just under the bound (" + std::to_string(entries) +
                          " entries)";
  Report(long_case.c_str(), Measure([&] {
           std::string fid = member_client.UploadPiece("long.bin", "", 0, Bytes("efgh"))["fid"];
           return Status(member_client.UploadFinalize("long.bin", fid, 4, 1));
         }));
  std::string upload_fid = member_client.UploadPiece("big.bin", "", 0, Bytes("abcd"))["fid"];
  Grow(group_root + "big.bin/" + PieceFileName(upload_fid, 0), uint64_t{8} << 30);
  Report("sync UploadFinalize with an 8 GiB sparse piece", Measure([&] {
           return Status(member_client.UploadFinalize("big.bin", upload_fid, 4, 1));
         }));

  std::string device = archive_root + "device.bin/" + PieceFileName(device_fid, 0);
  unlink(device.c_str());
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) Fail("mknod");
  Report("DownloadPiece of a character device (1,3)", Measure([&] {
           return Status(archive_client.DownloadPiece("device.bin", device_fid, 0));
         }));
  std::string fifo = archive_root + "fifo.bin/" + PieceFileName(fifo_fid, 0);
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) Fail("mkfifo");
  Report("DownloadPiece of a FIFO (given up after 5 s)",
         Measure([&] { return Status(archive_client.DownloadPiece("fifo.bin", fifo_fid, 0)); },
                 std::chrono::seconds(5), [&] {
                   int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                   if (writer >= 0) close(writer);
                 }));

  // A wide tree made by hand, renamed to a longer name: the walk that checks
  // the bounds goes through all of it.
  for (int top = 0; top < kWideFolders / 1000; ++top) {
    for (int below = 0; below < 1000; ++below) {
      std::filesystem::create_directories(archive_root + "wide/" + std::to_string(top) + "/" +
                                          std::to_string(below));
    }
  }
  std::vector<uint8_t> wide_rename = RequestFrame(
      archive_client.Xml("<folder>wide</folder><newfolder>wider</newfolder>"),
      FieldOf(archive, &CUser::SessionKey));
  Report("RenameFolder of a 100,000-folder tree to a longer name", Measure([&] {
           return Status(archive_client.Call(&CFileHost::RenameFolder, wide_rename));
         }));

  // The deep tree: made by hand, renamed, then deleted with at most 64 descriptors.
  std::filesystem::create_directories(archive_root + "deep");
  auto made = Clock::now();
  if (!MakeDeepTree(archive_root + "deep", "d", kDeepLevels)) Fail("making the deep tree");
  printf("  (made the 60,000-level tree in %.1f s)\n",
         std::chrono::duration<double>(Clock::now() - made).count());
  // Moved deeper, everything in it would go past the depth bound: the walk
  // that finds out goes no deeper than the bound.
  std::vector<uint8_t> deeper_rename = RequestFrame(
      archive_client.Xml("<folder>deep</folder><newfolder>x\\deep</newfolder>"),
      FieldOf(archive, &CUser::SessionKey));
  Report("RenameFolder of the 60,000-level tree one level deeper", Measure([&] {
           return Status(archive_client.Call(&CFileHost::RenameFolder, deeper_rename));
         }));
  struct rlimit before;
  getrlimit(RLIMIT_NOFILE, &before);
  int peak = 0;
  Outcome deleted;
  {
    DescriptorCounter descriptors;
    PeakSampler<int> sampler([&descriptors] { return descriptors.Count(); },
                             std::chrono::microseconds(50));
    struct rlimit lowered = before;
    lowered.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &lowered);
    std::vector<uint8_t> deep_delete = RequestFrame(archive_client.Xml("<folder>deep</folder>"),
                                                    FieldOf(archive, &CUser::SessionKey));
    deleted = Measure(
        [&] { return Status(archive_client.Call(&CFileHost::DeleteFolder, deep_delete)); });
    setrlimit(RLIMIT_NOFILE, &before);
    peak = sampler.Stop();
  }
  Report("DeleteFolder of the 60,000-level tree (limit 64 open)", deleted);
  printf("  the tree %s; at most %d descriptors seen open during the deletion\n",
         std::filesystem::exists(archive_root + "deep") ? "STAYS" : "is gone", peak);

  printf("Load %s\n", LoadAverage().c_str());
  // rm walks trees of any depth.
  if (system(("rm -rf " + work).c_str()) != 0) fprintf(stderr, "%s stays\n", work.c_str());
  return 0;
}
