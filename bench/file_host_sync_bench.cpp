// Listing a folder of 10,000 stored files through GetFileInfo (every page)
// against a bare readdir and sort of it, and against that plus one marker
// lookup per entry; SyncDatabase handing out and acknowledging 10,000 queued
// actions, 50 per answer.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "filehost/file_host.h"
#include "filehost/stored_file_layout.h"
#include "host/sync_action.h"
#include "testing/bench_support.h"
#include "testing/test_folder.h"
#include "testing/transfer_client.h"

namespace testing_frames {
namespace {

constexpr int kFiles = 10000;
constexpr int kActions = 10000;
constexpr char kUserId[] = "5e6f7a8b-0000-4000-8000-0000000be4c1";
constexpr char kGroupId[] = "6f7a8b9c-0000-4000-8000-0000000be4c2";

// The folders, master, user and client that the benchmarks share. Members are built in declaration
// order and the later ones lean on the earlier: the master takes the path of data, the user needs
// the master and the storage path, and the client needs both host and user. Moving one up would
// hand over an object not yet built.
struct Host {
  TestFolder data, storage;
  CZAVMaster* master = TransferMaster(data.path());
  platform::ComPtr<CUser> user = AddSessionUser(master, kUserId, "bench", UT_Sync, kGroupId,
                                                storage.path(),
                                                "dddddddd-4444-4444-8444-444444444444");
  CFileHost host{master};
  TransferClient client{&host, user.get()};
  std::string folder = storage.path() + kGroupId + "/big/";

  Host() {
    MustSucceed(CreateFolderPath(folder));
    platform::ConfinedRoot big = std::move(platform::ConfinedRoot::Open(folder)).value();
    for (int i = 0; i < kFiles; ++i) {
      // Counting from 100000 gives names of equal length, file-100000 to file-109999, so sorting
      // them as text also sorts them by number. Each stored file is a folder, made here, with a
      // marker inside it.
      std::string file = "file-" + std::to_string(100000 + i) + ".txt/";
      MustSucceed(big.CreateFolder(file));
      MustSucceed(CreateStoredFileMarker(big, file));
    }
  }
  Answer Request(TransferClient::Handler handler, const std::string& elements) {
    return client.Call(handler,
                       RequestFrame(client.Xml(elements), FieldOf(user, &CUser::SessionKey)));
  }
};

Host& SharedHost() {
  // Built on the first call and never destroyed. Every benchmark calls this before its timed loop,
  // so making the 10,000 folders is not measured.
  static Host* host = new Host;
  return *host;
}

// The result keeps "." and "..", so the shared folder gives 10,002 names; a caller that counts
// files has to skip those two.
std::vector<std::string> ReaddirAndSort(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void BM_ReaddirAndSort(benchmark::State& state) {
  Host& host = SharedHost();
  for (auto _ : state) {
    std::vector<std::string> names = ReaddirAndSort(host.folder);
    benchmark::DoNotOptimize(names.data());
  }
}
BENCHMARK(BM_ReaddirAndSort)->Unit(benchmark::kMillisecond);

// The floor of a stored-file listing: each entry's marker must be looked up.
void BM_ReaddirSortAndMarkerLookups(benchmark::State& state) {
  Host& host = SharedHost();
  for (auto _ : state) {
    int64_t stored = 0;
    for (const std::string& name : ReaddirAndSort(host.folder)) {
      if (name != "." && name != ".." &&
          platform::PathExists(host.folder + name + "/" + kStoredFileMarker)) {
        ++stored;
      }
    }
    if (stored != kFiles) state.SkipWithError("the markers were not found");
  }
}
BENCHMARK(BM_ReaddirSortAndMarkerLookups)->Unit(benchmark::kMillisecond);

void BM_GetFileInfoAllPages(benchmark::State& state) {
  Host& host = SharedHost();
  // Adds up over all iterations; kAvgIterations below divides it, so the counter shows pages per
  // full listing. The increment in the loop header also runs after the last page, which is
  // therefore counted.
  int64_t pages = 0;
  for (auto _ : state) {
    int64_t index = 0;
    for (bool last = false; !last; ++pages) {
      Answer page = host.Request(&CFileHost::GetFileInfo,
                                 "<folder>big</folder><index>" + std::to_string(index) +
                                     "</index>");
      // Anything but "0" ends the listing, so an answer without the field cannot keep the loop
      // going; the check of the index after the loop then catches a listing that stopped early.
      last = page["last"] != "0";
      index = page.Number("index");
    }
    if (index != kFiles) state.SkipWithError("the pages missed files");
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages),
                                               benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetFileInfoAllPages)->Unit(benchmark::kMillisecond);

void BM_SyncDatabaseHandOutAndAcknowledge(benchmark::State& state) {
  Host& host = SharedHost();
  CSyncActionsDatabase& database = host.master->SyncActionsDatabase;
  for (auto _ : state) {
    // Queueing the actions is preparation and stays out of the measured time. One transaction
    // holds all 10,000 of them.
    state.PauseTiming();
    MustSucceed(database.RunInTransaction([&] {
      for (int i = 0; i < kActions; ++i) {
        SyncAction action;
        action.ActionType = SAT_FileStored;
        action.SyncId = FormatUtcTimestamp();
        action.FileId = "6b1f0c3e-2d4a-4f5b-8c7d-9e0a1b2c3d4e";
        action.SourceName = "folder\\file-" + std::to_string(i) + ".txt";
        MustSucceed(database.AddAction(kUserId, action));
      }
      return platform::Status::Ok();
    }));
    state.ResumeTiming();
    std::string ack;
    int64_t handed_out = 0;
    for (;;) {
      // Each request acknowledges the answer before it; the first has nothing to acknowledge and
      // sends an empty ack. At 50 actions per answer this takes 200 full answers and one empty
      // one, 201 requests. That last request also acknowledges the final batch, so the next
      // iteration starts from an empty queue.
      Answer answer = host.Request(&CFileHost::SyncDatabase,
                                   "<ack>" + ack + "</ack><sync>1</sync>");
      ack = answer["transaction"];
      int64_t count = answer.Number("count");
      if (count == 0) break;
      handed_out += count;
    }
    // Too few means that actions were lost, too many that some were handed out twice or left over
    // from the iteration before.
    if (handed_out != kActions) state.SkipWithError("actions went missing");
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_SyncDatabaseHandOutAndAcknowledge)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace testing_frames

BENCHMARK_MAIN();
