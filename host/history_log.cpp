// CHistoryLog: storing, searching and deleting the rows of the events table.
#include "host/history_log.h"

#include <sqlite3.h>

#include "common/auto_cs_lock.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "common/path_utils.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/spin_wait.h"
#include "platform/time.h"

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS events (Guid TEXT PRIMARY KEY, ExtraLogId TEXT, Type INTEGER, "
    "EntryTime INTEGER, EventId INTEGER, Source INTEGER, StrFlag1 TEXT, StrFlag2 TEXT, "
    "StrFlag3 TEXT, IntFlag1 INTEGER, IntFlag2 INTEGER);";
constexpr char kInsert[] =
    "INSERT INTO events (Guid, ExtraLogId, Type, EntryTime, EventId, Source, StrFlag1, StrFlag2, "
    "StrFlag3, IntFlag1, IntFlag2) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";

// Columns by position, in the table's order.
void ReadRow(const SqlQueryResult& row, HistoryEvent* event) {
  event->Guid = row.ColumnText(0);
  event->ExtraLogId = row.ColumnText(1);
  event->Type = row.ColumnInt64(2);
  event->EntryTime = static_cast<uint64_t>(row.ColumnInt64(3));
  event->EventId = row.ColumnInt64(4);
  event->Source = row.ColumnInt64(5);
  event->StrFlag1 = row.ColumnText(6);
  event->StrFlag2 = row.ColumnText(7);
  event->StrFlag3 = row.ColumnText(8);
  event->IntFlag1 = row.ColumnInt64(9);
  event->IntFlag2 = row.ColumnInt64(10);
}

}  // namespace

platform::Status CHistoryLog::Initialize(const std::string& folder, const std::string& file_name) {
  CAutoCsLock hold(lock());
  if (IsOpen()) return platform::Status::Ok();
  std::string path = folder;
  AppendPathComponent(path, file_name, true);
  platform::Status status = Open(path);
  if (!status.ok()) return status;
  // Events are written on logins and transfers: a commit must not wait for
  // the disk. WAL with NORMAL sync keeps every committed event across a
  // killed process (only a power loss may take the last ones) and leaves the
  // file readable by any sqlite3. Copying the log back into the database
  // syncs both: doing it every 10000 pages (about 40 MB) rather than 1000
  // halves the cost of an event.
  for (const char* statement : {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;",
                                "PRAGMA wal_autocheckpoint = 10000;", kCreateTable}) {
    if (status.ok()) status = Execute(statement);
  }
  open_.store(true, std::memory_order_release);
  return status;
}

bool CHistoryLog::IsStored(int32_t event_id, int32_t type) const {
  if (type == ENT_Failure) return true;
  uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(event_id) & 63);
  return (event_mask_.load(std::memory_order_relaxed) & bit) != 0;
}

void CHistoryLog::AddEvent(int32_t event_id, int32_t type, int32_t source, int64_t int1,
                           int64_t int2, const std::string& text1, const std::string& text2,
                           const std::string& text3) {
  if (!IsStored(event_id, type)) return;
  HistoryEvent event;
  event.Type = type;
  event.EventId = event_id;
  event.Source = source;
  event.StrFlag1 = text1;
  event.StrFlag2 = text2;
  event.StrFlag3 = text3;
  event.IntFlag1 = int1;
  event.IntFlag2 = int2;
  InsertEvent(&event);
}

void CHistoryLog::AddEventText(int32_t event_id, int32_t type, int32_t source,
                               const std::string& text1, const std::string& text2,
                               const std::string& text3) {
  AddEvent(event_id, type, source, 0, 0, text1, text2, text3);
}

void CHistoryLog::InsertEvent(HistoryEvent* event) {
  // Read without the database lock, so threads queue while a commit runs.
  if (!open_.load(std::memory_order_acquire)) return;
  // Ids in time order append to the end of the table's key index: a commit
  // writes one index page rather than one per row.
  event->Guid = CreateTimeOrderedGuidString();
  SqlParameters row{event->Guid,    event->ExtraLogId, event->Type,
                    platform::CurrentFileTime(), event->EventId, event->Source,
                    event->StrFlag1, event->StrFlag2, event->StrFlag3,
                    event->IntFlag1, event->IntFlag2};
  platform::MutexLock queue(&queue_lock_);
  queued_rows_.push_back(std::move(row));
  const uint64_t ticket = ++rows_queued_;
  while (rows_written_.load(std::memory_order_acquire) < ticket) {
    if (committing_.load(std::memory_order_relaxed)) {
      // Waking a sleeping thread takes longer than a commit here: wait
      // awake for a while first.
      queue.Unlock();
      bool done = platform::SpinUntil(
          [&] {
            return rows_written_.load(std::memory_order_acquire) >= ticket ||
                   !committing_.load(std::memory_order_relaxed);
          },
          std::chrono::microseconds(200));
      queue.Lock();
      // Checked again under the lock: a commit that ended between the spin
      // and the lock has already notified, and a sleep now would never end.
      if (done || rows_written_.load(std::memory_order_acquire) >= ticket ||
          !committing_.load(std::memory_order_relaxed)) {
        continue;
      }
      ++sleepers_;
      queue_changed_.Wait();
      --sleepers_;
      continue;
    }
    // This thread commits every row queued so far, its own included.
    committing_.store(true, std::memory_order_relaxed);
    std::vector<SqlParameters> rows;
    rows.swap(queued_rows_);
    const uint64_t last = rows_queued_;
    queue.Unlock();
    CommitRows(rows);
    queue.Lock();
    rows_written_.store(last, std::memory_order_release);
    committing_.store(false, std::memory_order_relaxed);
    if (sleepers_ > 0) queue_changed_.SignalAll();
  }
}

void CHistoryLog::CommitRows(const std::vector<SqlParameters>& rows) {
  CAutoCsLock hold(lock());
  // One commit for many threads' events. A refused row leaves the others in;
  // a failed commit is rolled back so the next one starts afresh.
  bool together = rows.size() > 1 && ExecuteKept("BEGIN;").ok();
  uint64_t lost = 0;
  platform::Status failure;
  for (const SqlParameters& row : rows) {
    platform::Status inserted = ExecuteKept(kInsert, row);
    if (!inserted.ok()) {
      ++lost;
      failure = std::move(inserted);
    }
  }
  if (together) {
    if (platform::Status committed = ExecuteKept("COMMIT;"); !committed.ok()) {
      (void)ExecuteKept("ROLLBACK;");
      lost = rows.size();
      failure = std::move(committed);
    }
  }
  if (lost > 0 && lost_events_.fetch_add(lost, std::memory_order_relaxed) == 0) {
    // Once: a full disk would otherwise fill the logs with one line per event.
    ReportProblem("CHistoryLog - history events are not stored (counted from now on): %s",
                  failure.ToString().c_str());
  }
  CAutoCsLock flag(&flag_lock_);
  new_event_ = true;
}

bool CHistoryLog::TakeNewEventFlag() {
  CAutoCsLock flag(&flag_lock_);
  bool taken = new_event_;
  new_event_ = false;
  return taken;
}

uint64_t CHistoryLog::OpenSearch(const std::string& owner, size_t most_for_owner) {
  if (!open_.load(std::memory_order_acquire)) return 0;
  platform::MutexLock searches(&search_lock_);
  if (!owner.empty()) {
    size_t& open = open_by_owner_[owner];
    if (open >= most_for_owner) {
      if (open == 0) open_by_owner_.erase(owner);
      return 0;
    }
    ++open;
  }
  uint64_t handle = ++last_handle_;
  searches_.emplace(handle, Search{owner});
  return handle;
}

bool CHistoryLog::ReadNextEvent(uint64_t handle, HistoryEvent* event) {
  event->Guid.clear();
  // Held across the read, so two reads of one search hand out two rows.
  CAutoCsLock hold(lock());
  int64_t last_row = 0;
  {
    platform::MutexLock searches(&search_lock_);
    auto search = searches_.find(handle);
    if (search == searches_.end() || search->second.finished) return false;
    last_row = search->second.last_row;
  }
  // Column 11 is the rowid; columns 0 to 10 are the table's, as ReadRow reads them.
  platform::Result<std::unique_ptr<SqlQueryResult>> row = Query(
      "SELECT *, rowid FROM events WHERE rowid > ?1 ORDER BY rowid LIMIT 1;", {last_row});
  // A failed read leaves the search where it was, to be read again.
  if (!row.ok() || !(*row)->step_status().ok()) {
    if (row.ok()) FreeResult(std::move(row).value());
    return false;
  }
  bool found = (*row)->HasRow();
  if (found) {
    ReadRow(**row, event);
    last_row = (*row)->ColumnInt64(11);
  }
  FreeResult(std::move(row).value());
  platform::MutexLock searches(&search_lock_);
  auto search = searches_.find(handle);
  if (search != searches_.end()) {
    search->second.last_row = last_row;
    // A search never starts over, not even on rows stored after its end.
    if (!found) search->second.finished = true;
  }
  return !event->Guid.empty();
}

void CHistoryLog::CloseSearch(uint64_t handle) {
  platform::MutexLock searches(&search_lock_);
  auto search = searches_.find(handle);
  if (search == searches_.end()) return;
  auto owner = open_by_owner_.find(search->second.owner);
  if (owner != open_by_owner_.end() && --owner->second == 0) open_by_owner_.erase(owner);
  searches_.erase(search);
}

void CHistoryLog::CloseSearchesOf(const std::string& owner) {
  if (owner.empty()) return;
  platform::MutexLock searches(&search_lock_);
  std::erase_if(searches_, [&owner](const auto& entry) { return entry.second.owner == owner; });
  open_by_owner_.erase(owner);
}

bool CHistoryLog::GetEvent(const std::string& id, HistoryEvent* event) {
  event->Guid.clear();
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> row =
      Query("SELECT * FROM events WHERE Guid = ?1;", {id});
  if (!row.ok()) return false;
  ReadRow(**row, event);
  FreeResult(std::move(row).value());
  return !event->Guid.empty();
}

platform::Result<bool> CHistoryLog::DeleteEvent(const std::string& id) {
  CAutoCsLock hold(lock());
  platform::Result<std::unique_ptr<SqlQueryResult>> row =
      Query("SELECT Guid FROM events WHERE Guid = ?1;", {id});
  if (!row.ok()) return row.status();
  bool found = (*row)->ColumnType(0) == SQLITE_TEXT;
  platform::Status read = (*row)->step_status();
  FreeResult(std::move(row).value());
  if (!read.ok()) return read;
  if (!found) return false;
  platform::Status deleted = Execute("DELETE FROM events WHERE Guid = ?1;", {id});
  if (!deleted.ok()) return deleted;
  return true;
}

platform::Status CHistoryLog::ClearAll() { return Execute("DELETE FROM events;"); }
