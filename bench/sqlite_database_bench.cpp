// Rows per second of single-statement inserts and deletes on a sync-action table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/sqlite_database.h"
#include "platform/file_system.h"
#include "testing/bench_support.h"

namespace {

constexpr int kRows = 100000;
// Adding the largest row number, 99,999, gives 202612161243099999, still 18 digits, so the ids
// sort the same as text and as numbers.
constexpr int64_t kFirstSyncId = 202612161243000000;  // 18 digits, like a UTC timestamp id
// Shared by all rows; the SyncId alone keeps their primary keys distinct.
constexpr char kFileId[] = "6b1f0c3e-2d4a-4f5b-8c7d-9e0a1b2c3d4e";
// A user's table, named the way the queue names them.
const std::string kTable = "[u9f3c2a1e_5b7d_4c8e_a6f0_1d2e3b4c5a69]";
// Built from kTable, which must stay defined above it, since these strings are initialized in
// order. The text primary key gets an index of its own in SQLite, so each insert or delete changes
// both table and index.
const std::string kCreate = "CREATE TABLE IF NOT EXISTS " + kTable +
    " (SyncId TEXT, FileId TEXT, ActionType INTEGER, SourceName TEXT, TargetName TEXT, "
    "Filesize INTEGER, CreateDate INTEGER, AccessDate INTEGER, ModifyDate INTEGER, Hash TEXT, "
    "MetaData TEXT, TransactionId TEXT, Flags INTEGER, PRIMARY KEY (SyncId, FileId));";
// Names 12 of the 13 columns, with 12 placeholders; TransactionId is left out and becomes NULL.
const std::string kInsert = "INSERT INTO " + kTable +
    " (SyncId, FileId, ActionType, SourceName, TargetName, Filesize, CreateDate, AccessDate, "
    "ModifyDate, Hash, MetaData, Flags) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// Gives the full primary key, so a call removes at most one row and finds it through the index.
const std::string kDelete = "DELETE FROM " + kTable + " WHERE SyncId = ? AND FileId = ?;";

// A fresh database in a folder of its own, removed again afterwards.
class ScratchDatabase {
 public:
  ScratchDatabase() {
    const char* temp = getenv("TMPDIR");
    std::string pattern = std::string(temp ? temp : "/tmp") + "/zav-bench-XXXXXX";
    // Replaces the X characters in the string itself, hence the writable buffer. On failure
    // folder_ stays empty and db unopened, which ready() reports.
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern + "/";
    MustSucceed(db.Open(folder_ + "syncactions.db"));
    MustSucceed(db.Execute(kCreate));
  }
  ~ScratchDatabase() {
    // Journal files may be left beside it; then the folder stays in the temporary folder.
    (void)platform::RemoveFile(folder_ + "syncactions.db");
    (void)platform::RemoveFolder(folder_);
  }
  bool ready() { return !folder_.empty() && db.IsOpen(); }

  CSqliteDatabase db;

 private:
  std::string folder_;
};

// The values must follow the column order of kInsert. Row 7 gets SyncId 202612161243000007,
// report-7.docx and size 48220.
void InsertRow(CSqliteDatabase& db, int i) {
  MustSucceed(db.Execute(
      kInsert,
      {std::to_string(kFirstSyncId + i), kFileId, int64_t{2},
       "Documents\\Projects\\report-" + std::to_string(i) + ".docx", "", int64_t{48213} + i,
       int64_t{133480000000000000}, int64_t{0}, int64_t{133480000000000000} + i, "", "",
       int64_t{0}}));
}

// Rebuilds the key InsertRow gave the same i, so the row must have been inserted first.
void DeleteRow(CSqliteDatabase& db, int i) {
  MustSucceed(db.Execute(
      kDelete,
      {std::to_string(kFirstSyncId + i), kFileId}));
}

// Times kRows calls of `change`, each its own Execute, in autocommit
// (range 0) or inside one explicit transaction (range 1).
template <typename Change>
void TimeRows(benchmark::State& state, bool prefill, Change change) {
  const bool in_transaction = state.range(0) != 0;
  double seconds = 0;
  for (auto _ : state) {
    auto scratch = std::make_unique<ScratchDatabase>();
    if (!scratch->ready()) {
      state.SkipWithError("cannot create the database");
      return;
    }
    if (prefill) {
      // One transaction spares the untimed fill 100,000 commits. It must be committed before the
      // clock starts, as SQLite refuses a BEGIN inside an open transaction.
      MustSucceed(scratch->db.Execute("BEGIN;"));
      for (int i = 0; i < kRows; ++i) InsertRow(scratch->db, i);
      MustSucceed(scratch->db.Execute("COMMIT;"));
    }
    auto start = std::chrono::steady_clock::now();
    if (in_transaction) MustSucceed(scratch->db.Execute("BEGIN;"));
    for (int i = 0; i < kRows; ++i) change(scratch->db, i);
    // The commit falls inside the timed span, so its cost is shared by the rows.
    if (in_transaction) MustSucceed(scratch->db.Execute("COMMIT;"));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  // One pass of 2 seconds gives 100,000 / 2 = 50,000 rows per second.
  state.counters["rows_per_second"] = kRows * static_cast<double>(state.iterations()) / seconds;
  state.SetLabel(in_transaction ? "one transaction" : "autocommit");
}

void BM_InsertRows(benchmark::State& state) { TimeRows(state, false, InsertRow); }
void BM_DeleteRows(benchmark::State& state) { TimeRows(state, true, DeleteRow); }

// UseManualTime takes the time from SetIterationTime, which leaves setup and prefill out;
// Iterations(1) holds each case to one pass over a new database.
BENCHMARK(BM_InsertRows)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRows)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
