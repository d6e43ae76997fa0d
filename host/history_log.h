// CHistoryLog: the history database of notable host events, and HistoryEvent, one of its rows.
#ifndef HOST_HISTORY_LOG_H_
#define HOST_HISTORY_LOG_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sql_query_result.h"
#include "common/sqlite_database.h"
#include "platform/critical_section.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

struct HistoryEvent {
  std::string Guid;
  std::string ExtraLogId;  // always written empty
  uint64_t EntryTime = 0;  // UTC file time, filled when a row is read back
  int64_t Type = 0;        // EventNotificationType
  int64_t EventId = 0;     // EventNotificationId
  int64_t Source = 0;      // EventSourceType
  std::string StrFlag1;
  std::string StrFlag2;
  std::string StrFlag3;
  int64_t IntFlag1 = 0;
  int64_t IntFlag2 = 0;
};

// Every operation but TakeNewEventFlag does nothing while the database is not
// open. Lock order: the database lock, then the flag lock or the search lock.
class CHistoryLog : public CSqliteDatabase {
 public:
  // `event_mask` decides which events are stored; it is read at each call
  // and outlives the log.
  explicit CHistoryLog(const std::atomic<uint64_t>* event_mask) : event_mask_(*event_mask) {}

  // Opens folder/file_name once and creates the table.
  platform::Status Initialize(const std::string& folder, const std::string& file_name);

  // Stores the event when its type is a failure or its id's bit (id & 63) of
  // the event mask is set. The caller learns nothing of the outcome.
  void AddEvent(int32_t event_id, int32_t type, int32_t source, int64_t int1, int64_t int2,
                const std::string& text1 = {}, const std::string& text2 = {},
                const std::string& text3 = {});
  void AddEventText(int32_t event_id, int32_t type, int32_t source, const std::string& text1 = {},
                    const std::string& text2 = {}, const std::string& text3 = {});
  // Gives the event a new Guid and stores it with the current time; the
  // new-event flag is set whether or not the row was accepted. Returns once
  // the row is committed (possibly by another thread's commit).
  void InsertEvent(HistoryEvent* event);

  // The new-event flag, cleared by reading it.
  bool TakeNewEventFlag();

  // Events that could not be stored since the log was made; the first loss
  // is reported to the logs with its reason.
  uint64_t LostEventCount() const { return lost_events_.load(std::memory_order_relaxed); }

  // A non-zero handle of a new search over all events in insertion order,
  // kept for `owner` (a caller's name, or empty text); 0 when the database is
  // not open. A search is a position, not an open statement: between reads it
  // holds no read transaction, so it never keeps the write-ahead log from
  // being copied back, and rows stored after it was opened are read too.
  // Also 0 when a non-empty `owner` has `most_for_owner` searches open.
  uint64_t OpenSearch(const std::string& owner = {}, size_t most_for_owner = SIZE_MAX);
  // Reads the search's next row into `event`. False after the last row (for
  // good) and for a handle that is not an open search.
  bool ReadNextEvent(uint64_t handle, HistoryEvent* event);
  void CloseSearch(uint64_t handle);
  // Closes every search of a non-empty `owner`: a caller that left.
  void CloseSearchesOf(const std::string& owner);

  bool GetEvent(const std::string& id, HistoryEvent* event);
  // Whether the event was there and is deleted; fails when the database
  // could not be read or the row not deleted (or it is not open).
  platform::Result<bool> DeleteEvent(const std::string& id);
  platform::Status ClearAll();

 private:
  bool IsStored(int32_t event_id, int32_t type) const;
  // Writes the rows in one transaction and sets the new-event flag.
  void CommitRows(const std::vector<SqlParameters>& rows);

  const std::atomic<uint64_t>& event_mask_;
  // Set once Initialize has opened the database, which then stays open.
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> lost_events_{0};
  platform::CriticalSection flag_lock_;
  bool new_event_ GUARDED_BY(flag_lock_) = false;

  struct Search {
    std::string owner;
    int64_t last_row = 0;  // rowid of the last row read: rows come in rowid order
    bool finished = false;
  };
  // Open searches by handle. The lock is held only to read or change an
  // entry, so callers that left are let go of without waiting for the database.
  platform::Mutex search_lock_;
  std::map<uint64_t, Search> searches_ GUARDED_BY(search_lock_);
  std::map<std::string, size_t> open_by_owner_ GUARDED_BY(search_lock_);  // non-empty owners only
  uint64_t last_handle_ GUARDED_BY(search_lock_) = 0;

  // Rows waiting for their commit. Each inserting thread queues its row;
  // when no commit is running it writes every queued row in one transaction,
  // else it waits for the running commit (spinning a moment before it
  // sleeps) and looks again. So a commit serves all the threads that queued
  // while the one before it ran. The queue lock is never held while another
  // lock is taken.
  platform::Mutex queue_lock_;
  platform::CondVar queue_changed_{&queue_lock_};
  std::vector<SqlParameters> queued_rows_ GUARDED_BY(queue_lock_);
  uint64_t rows_queued_ GUARDED_BY(queue_lock_) = 0;
  // Read without the lock by threads that wait awake; changed with it held.
  std::atomic<uint64_t> rows_written_{0};
  std::atomic<bool> committing_{false};
  int sleepers_ GUARDED_BY(queue_lock_) = 0;  // threads asleep on queue_changed_
};

#endif  // HOST_HISTORY_LOG_H_
