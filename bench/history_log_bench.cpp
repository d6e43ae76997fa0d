// History events per second: AddEvent from 8 threads against bare SQLite doing
// the same inserts; and the size of the write-ahead log with a search left open.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/guid_string.h"
#include "host/history_log.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/file_system.h"
#include "platform/time.h"
#include "testing/bench_support.h"

namespace {

constexpr int kThreads = 8;
constexpr char kFile[] = "historylog.db";
constexpr char kUserId[] = "3f2a9c1e-7b4d-4e8a-9c6f-1d2e3b4c5a69";

// A folder of its own, removed with the database and its journal files.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* temp = getenv("TMPDIR");
    std::string pattern = std::string(temp ? temp : "/tmp") + "/zav-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern + "/";
  }
  ~ScratchFolder() {
    // Not every journal file exists; what cannot go stays in the temporary folder.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      (void)platform::RemoveFile(path + kFile + suffix);
    }
    (void)platform::RemoveFolder(path);
  }
  std::string path;
};

// Runs `add` events_per_thread times on each of kThreads threads and reports
// the events per second of the whole run.
void TimeThreads(benchmark::State& state, const std::function<void()>& add) {
  const int64_t events_per_thread = state.range(0);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int64_t i = 0; i < events_per_thread; ++i) add();
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * events_per_thread * kThreads),
      benchmark::Counter::kIsRate);
}

// Opens `log` in `folder`; false, with the benchmark marked failed, when it cannot.
bool OpenLog(benchmark::State& state, CHistoryLog* log, const ScratchFolder& folder) {
  if (log->Initialize(folder.path, kFile).ok()) return true;
  state.SkipWithError("cannot open the history database");
  return false;
}

void BM_AddHistoryEvent(benchmark::State& state) {
  ScratchFolder folder;
  std::atomic<uint64_t> mask{~uint64_t{0}};
  CHistoryLog log(&mask);
  if (!OpenLog(state, &log, folder)) return;
  TimeThreads(state, [&] {
    log.AddEventText(ENID_UserLogin, ENT_Information, EST_User, kUserId);
  });
}
BENCHMARK(BM_AddHistoryEvent)->Arg(2500)->UseRealTime()->Unit(benchmark::kMillisecond);

// The write-ahead log after 12,000 events, each committed on its own as the
// host stores them, while a search is left open (one row read, never closed).
// Range 0: 0 no search, 1 a search of the log, 2 a statement left standing on
// its first row as searches were once kept (the baseline the others beat).
void BM_LogSizeWithASearchLeftOpen(benchmark::State& state) {
  constexpr int kEvents = 12000;
  for (auto _ : state) {
    ScratchFolder folder;
    std::atomic<uint64_t> mask{~uint64_t{0}};
    CHistoryLog log(&mask);
    if (!OpenLog(state, &log, folder)) return;
    log.AddEventText(ENID_Startup, ENT_Information, EST_System);
    HistoryEvent first;
    uint64_t search = 0;
    std::unique_ptr<SqlQueryResult> standing;
    if (state.range(0) == 1) {
      search = log.OpenSearch();
      log.ReadNextEvent(search, &first);
    } else if (state.range(0) == 2) {
      standing = log.Query("SELECT * FROM events;").value_or(nullptr);
    }
    for (int i = 0; i < kEvents; ++i) {
      log.AddEventText(ENID_UserLogin, ENT_Information, EST_User, kUserId);
    }
    platform::Result<platform::FileInfo> wal = platform::GetFileInfo(folder.path + kFile + "-wal");
    state.counters["log_MiB"] = wal.ok() ? static_cast<double>(wal->size) / (1024.0 * 1024.0) : -1;
    if (standing) log.FreeResult(std::move(standing));
    log.CloseSearch(search);
  }
}
BENCHMARK(BM_LogSizeWithASearchLeftOpen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same rows through one prepared statement on a bare connection, under
// one mutex, one commit per row. Range 1: 0 SQLite's defaults (a synced
// rollback journal per insert), 1 WAL with synchronous NORMAL, 2 that and the
// log's checkpoint interval.
void BM_BareSqliteInsert(benchmark::State& state) {
  const int64_t journal = state.range(1);
  ScratchFolder folder;
  sqlite3* db = nullptr;
  if (sqlite3_open((folder.path + kFile).c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("cannot open the database");
    sqlite3_close(db);
    return;
  }
  if (journal >= 1) {
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
                 nullptr);
  }
  if (journal == 2) sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 10000;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS events (Guid TEXT PRIMARY KEY, ExtraLogId TEXT, "
               "Type INTEGER, EntryTime INTEGER, EventId INTEGER, Source INTEGER, StrFlag1 TEXT, "
               "StrFlag2 TEXT, StrFlag3 TEXT, IntFlag1 INTEGER, IntFlag2 INTEGER);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO events (Guid, ExtraLogId, Type, EntryTime, EventId, Source, "
                     "StrFlag1, StrFlag2, StrFlag3, IntFlag1, IntFlag2) VALUES "
                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);",
                     -1, &insert, nullptr);
  std::mutex lock;
  TimeThreads(state, [&] {
    std::string guid = CreateGuidString();
    std::lock_guard<std::mutex> hold(lock);
    sqlite3_bind_text(insert, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, ENT_Information);
    sqlite3_bind_int64(insert, 4, platform::CurrentFileTime());
    sqlite3_bind_int64(insert, 5, ENID_UserLogin);
    sqlite3_bind_int64(insert, 6, EST_User);
    sqlite3_bind_text(insert, 7, kUserId, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 8, "", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 9, "", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 10, 0);
    sqlite3_bind_int64(insert, 11, 0);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  });
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteInsert)
    ->Args({2500, 2})
    ->Args({2500, 1})
    ->Args({50, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
