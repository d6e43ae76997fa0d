// Tests of the history log: the storage rule, rows, searches, deletion, concurrency, durability.
#include "host/history_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/file_log.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/file_system.h"
#include "platform/write_faults.h"
#include "platform/time.h"
#include "testing/recorded_events.h"
#include "testing/reporting_child.h"
#include "testing/test_folder.h"

namespace {

constexpr char kFile[] = "historylog.db";

// Gives each test an open log in a folder of its own. The mask starts at 0, so AddEvent stores
// failures only until a test sets other bits; InsertEvent does not consult the mask at all.
class HistoryLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.Initialize(folder_.path(), kFile).ok()); }

  // Every stored event, through a search of its own.
  std::vector<HistoryEvent> AllEvents() { return RecordedEvents(log_); }

  // The order of these members matters: log_ keeps a reference to mask_ and has its files in
  // folder_, so it is declared last and destroyed first.
  TestFolder folder_;
  std::atomic<uint64_t> mask_{0};
  CHistoryLog log_{&mask_};
};

TEST_F(HistoryLogTest, StorageRuleFollowsTheLowSixBitsOfTheIdUnlessTheEventIsAFailure) {
  struct Case {
    uint64_t mask;
    int32_t event_id;
    int32_t type;
    bool stored;
  };
  // A negative id is turned into uint32_t before the masking, so -59 becomes 4294967237, whose low
  // six bits are 5. The mask with every bit but 5 shows that no other bit can stand in for an
  // event's own, and bit 63 needs the 64-bit shift.
  const Case cases[] = {
      {0, ENID_UserLogin, ENT_Failure, true},
      {0, ENID_UserLogin, ENT_Information, false},
      {uint64_t{1} << ENID_UserLogin, ENID_UserLogin, ENT_Warning, true},
      {uint64_t{1} << 5, 69, ENT_Information, true},  // 69 & 63 == 5
      {uint64_t{1} << 5, -59, ENT_Information, true},  // -59 & 63 == 5
      {~(uint64_t{1} << 5), 69, ENT_Pass, false},
      {uint64_t{1} << 63, 63, ENT_Information, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.event_id << " type " << c.type);
    // ClearAll removes rows but leaves the new-event flag alone, so the flag is taken separately
    // to start each case with it lowered.
    EXPECT_TRUE(log_.ClearAll().ok());
    log_.TakeNewEventFlag();
    // The log loads the mask at each AddEvent, so the new value holds for the next event without
    // reopening anything.
    mask_ = c.mask;
    log_.AddEventText(c.event_id, c.type, EST_System, "item");
    EXPECT_EQ(AllEvents().size(), c.stored ? 1u : 0u);
    // Only a stored event raises the flag.
    EXPECT_EQ(log_.TakeNewEventFlag(), c.stored);
  }
}

TEST_F(HistoryLogTest, EventsThatCannotBeStoredAreCountedAndReportedOnce) {
  TestFolder log_folder;
  auto log = std::make_shared<CFileLog>();
  log->Create(log_folder.path() + "test.log", 0, false, false, false, false, false);
  g_pFileLog.store(log);
  mask_ = ~uint64_t{0};
  {
    // The filter looks for the name anywhere in the path, so it also covers the "-wal" and "-shm"
    // files beside the database, while the test.log that must receive the report stays writable.
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find(kFile) != std::string::npos; });
    // Each call queues a single row, so CommitRows runs the INSERT without BEGIN and adds one loss
    // each time. The counter goes 0, 1, 2, 3, and only the call that found it at 0 writes a
    // report.
    for (int i = 0; i < 3; ++i) log_.AddEventText(ENID_UserLogin, ENT_Information, EST_User);
  }
  // The faults ended with the block above: this event is stored, so the count must stay at 3 and
  // the table hold one row.
  log_.AddEventText(ENID_UserLogout, ENT_Information, EST_User);
  // The pointer is global. It is reset before the first ASSERT, whose early return would otherwise
  // leave this log in place for later tests.
  g_pFileLog.store(nullptr);
  EXPECT_EQ(log_.LostEventCount(), 3u);
  EXPECT_EQ(AllEvents().size(), 1u);
  platform::Result<std::string> text = platform::ReadWholeFile(log_folder.path() + "test.log");
  ASSERT_TRUE(text.ok());
  const std::string line = "history events are not stored (counted from now on): ";
  size_t first = text->find(line);
  // An ASSERT, since the searches below start from this position.
  ASSERT_NE(first, std::string::npos) << *text;
  EXPECT_NE(text->find("No space left on device", first), std::string::npos) << *text;
  EXPECT_EQ(text->find(line, first + 1), std::string::npos) << *text;
}

TEST_F(HistoryLogTest, AStoredEventReadsBackWhole) {
  mask_ = ~uint64_t{0};
  // InsertEvent takes the time itself, so the test can only bracket it between two readings of the
  // same clock.
  platform::FileTime before = platform::CurrentFileTime();
  // The numbers need a sign and more than 32 bits, and the texts hold quotes and a semicolon: all
  // of them are bound as parameters, so none is read as SQL.
  log_.AddEvent(ENID_FileUploaded, ENT_Information, EST_User, -7, int64_t{1} << 40,
                "it's \"quoted\"", "", "Grüße; DROP TABLE events;");
  log_.AddEventText(ENID_UserLogout, ENT_Warning, EST_User, "second");
  // The flag is a bool, not a count: two stored events raise it once, and the first reading lowers
  // it.
  EXPECT_TRUE(log_.TakeNewEventFlag());
  EXPECT_FALSE(log_.TakeNewEventFlag());

  std::vector<HistoryEvent> events = AllEvents();
  ASSERT_EQ(events.size(), 2u);
  const HistoryEvent& first = events[0];
  // 32 hexadecimal digits and 4 hyphens; the next check allows neither capitals nor braces.
  EXPECT_EQ(first.Guid.size(), 36u);
  EXPECT_EQ(first.Guid.find_first_of("ABCDEF{}"), std::string::npos);
  EXPECT_EQ(first.ExtraLogId, "");
  EXPECT_GE(static_cast<int64_t>(first.EntryTime), before);
  EXPECT_LE(static_cast<int64_t>(first.EntryTime), platform::CurrentFileTime());
  EXPECT_EQ(first.Type, ENT_Information);
  EXPECT_EQ(first.EventId, ENID_FileUploaded);
  EXPECT_EQ(first.Source, EST_User);
  EXPECT_EQ(first.StrFlag1, "it's \"quoted\"");
  EXPECT_EQ(first.StrFlag2, "");
  EXPECT_EQ(first.StrFlag3, "Grüße; DROP TABLE events;");
  EXPECT_EQ(first.IntFlag1, -7);
  EXPECT_EQ(first.IntFlag2, int64_t{1} << 40);
  EXPECT_EQ(events[1].StrFlag1, "second");
  EXPECT_EQ(events[1].IntFlag1, 0);

  HistoryEvent found;
  ASSERT_TRUE(log_.GetEvent(first.Guid, &found));
  EXPECT_EQ(found.StrFlag3, first.StrFlag3);
  EXPECT_EQ(found.EntryTime, first.EntryTime);

  // InsertEvent hands the new id back in the caller's record.
  HistoryEvent inserted;
  // Only the Guid is written back. The time goes straight into the queued row, so
  // inserted.EntryTime stays 0.
  log_.InsertEvent(&inserted);
  EXPECT_EQ(inserted.Guid.size(), 36u);
  EXPECT_TRUE(log_.GetEvent(inserted.Guid, &found));
}

TEST_F(HistoryLogTest, SearchesRunInInsertionOrderOverManyPagesAndNeverStartOver) {
  mask_ = ~uint64_t{0};
  constexpr int kEvents = 600;  // far more than one database page holds
  for (int i = 0; i < kEvents; ++i) {
    log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, i, 0, std::string(40, 'x'));
  }
  // Handles count up from 1 and are not reused, which leaves 0 free to mean that no search was
  // opened.
  uint64_t first = log_.OpenSearch();
  uint64_t second = log_.OpenSearch();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, first);
  HistoryEvent event;
  // Two open searches move independently.
  ASSERT_TRUE(log_.ReadNextEvent(second, &event));
  EXPECT_EQ(event.IntFlag1, 0);
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_TRUE(log_.ReadNextEvent(first, &event));
    ASSERT_EQ(event.IntFlag1, i);
  }
  // The first read past the end marks the search finished, and later ones return before querying.
  // ReadNextEvent clears the Guid before it looks anything up, so a caller's old id never passes
  // for a result.
  for (int again = 0; again < 3; ++again) {
    event.Guid = "left over";
    EXPECT_FALSE(log_.ReadNextEvent(first, &event));
    EXPECT_EQ(event.Guid, "");
  }
  // The second search read row 0 before the first one ran through all 600, and still continues
  // with row 1.
  ASSERT_TRUE(log_.ReadNextEvent(second, &event));
  EXPECT_EQ(event.IntFlag1, 1);

  log_.CloseSearch(first);
  log_.CloseSearch(first);  // closing twice does nothing
  EXPECT_FALSE(log_.ReadNextEvent(first, &event));
  // None of these was handed out: 0 is the refusal value, and second + 1 would be the next handle.
  for (uint64_t never_opened : {uint64_t{0}, second + 1, ~uint64_t{0}}) {
    EXPECT_FALSE(log_.ReadNextEvent(never_opened, &event));
    log_.CloseSearch(never_opened);
  }
}

// A search left open between its reads holds no read transaction: the whole
// write-ahead log can be copied back and restarted while it stays open.
TEST_F(HistoryLogTest, ASearchLeftOpenDoesNotHoldTheLogBack) {
  mask_ = ~uint64_t{0};
  for (int i = 0; i < 3; ++i) log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, i, 0);
  uint64_t search = log_.OpenSearch();
  HistoryEvent event;
  ASSERT_TRUE(log_.ReadNextEvent(search, &event));
  for (int i = 3; i < 50; ++i) log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, i, 0);

  // A connection of its own, as another program would have. A TRUNCATE checkpoint can finish only
  // when no reader still needs the write-ahead log.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / kFile).c_str(), &other), SQLITE_OK);
  sqlite3_stmt* checkpoint = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &checkpoint, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(checkpoint), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(checkpoint, 0), 0) << "a reader kept the log from being restarted";
  sqlite3_finalize(checkpoint);
  sqlite3_close(other);

  // The search goes on where it was, through the rows stored since.
  for (int i = 1; i < 50; ++i) {
    ASSERT_TRUE(log_.ReadNextEvent(search, &event));
    ASSERT_EQ(event.IntFlag1, i);
  }
  EXPECT_FALSE(log_.ReadNextEvent(search, &event));
  // This row has a higher rowid than the last one read, so a query would find it; the finished
  // mark set by the read before keeps it out.
  log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, 50, 0);
  EXPECT_FALSE(log_.ReadNextEvent(search, &event));  // finished for good
}

TEST_F(HistoryLogTest, TheSearchesOfAnOwnerCloseTogether) {
  mask_ = ~uint64_t{0};
  log_.AddEventText(ENID_UserLogin, ENT_Information, EST_User, "a");
  uint64_t left_1 = log_.OpenSearch(":1.7");
  uint64_t left_2 = log_.OpenSearch(":1.7");
  uint64_t other = log_.OpenSearch(":1.8");
  uint64_t in_process = log_.OpenSearch();
  log_.CloseSearchesOf(":1.7");
  // CloseSearchesOf returns at once for an empty name. Without that it would match the empty owner
  // of in_process and close it.
  log_.CloseSearchesOf("");  // in-process searches belong to nobody
  HistoryEvent event;
  EXPECT_FALSE(log_.ReadNextEvent(left_1, &event));
  EXPECT_FALSE(log_.ReadNextEvent(left_2, &event));
  EXPECT_TRUE(log_.ReadNextEvent(other, &event));
  EXPECT_TRUE(log_.ReadNextEvent(in_process, &event));
}

// OpenSearch does not query the table, so an empty log still gives a valid handle; the first read
// finds the end.
TEST_F(HistoryLogTest, ASearchOfAnEmptyLogReadsNothing) {
  uint64_t search = log_.OpenSearch();
  ASSERT_NE(search, 0u);
  HistoryEvent event;
  EXPECT_FALSE(log_.ReadNextEvent(search, &event));
  log_.CloseSearch(search);
}

TEST_F(HistoryLogTest, DeletingOneEventOrAllOfThem) {
  mask_ = ~uint64_t{0};
  for (const char* text : {"a", "b", "c"}) {
    log_.AddEventText(ENID_UserLogin, ENT_Information, EST_User, text);
  }
  std::vector<HistoryEvent> events = AllEvents();
  ASSERT_EQ(events.size(), 3u);

  // value_or(true) turns a database error into a test failure, so this accepts only a clean "not
  // found". The last id is compared as plain text, because it is bound and not pasted into the
  // statement.
  for (const std::string unknown : {"", "00000000-0000-0000-0000-000000000000", "' OR 1=1 --"}) {
    EXPECT_FALSE(log_.DeleteEvent(unknown).value_or(true));
  }
  HistoryEvent found;
  found.StrFlag1 = "kept";
  EXPECT_FALSE(log_.GetEvent("no such id", &found));
  EXPECT_EQ(found.Guid, "");
  EXPECT_EQ(AllEvents().size(), 3u);

  EXPECT_TRUE(log_.DeleteEvent(events[1].Guid).value_or(false));
  EXPECT_FALSE(log_.DeleteEvent(events[1].Guid).value_or(true));
  std::vector<HistoryEvent> left = AllEvents();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].StrFlag1, "a");
  EXPECT_EQ(left[1].StrFlag1, "c");

  EXPECT_TRUE(log_.ClearAll().ok());
  EXPECT_TRUE(AllEvents().empty());
  // Clearing deletes rows, not the database file.
  EXPECT_EQ(access((folder_ / kFile).c_str(), F_OK), 0);
}

TEST(HistoryLogClosedTest, EveryOperationButTheFlagWaitsForTheDatabase) {
  std::atomic<uint64_t> mask{~uint64_t{0}};
  CHistoryLog log(&mask);
  // A failure passes the storage rule whatever the mask, so the event gets as far as InsertEvent,
  // which returns because the log is not open. CommitRows never runs, and the flag stays down.
  log.AddEvent(ENID_UserLogin, ENT_Failure, EST_User, 1, 2, "x");
  EXPECT_FALSE(log.TakeNewEventFlag());
  EXPECT_EQ(log.OpenSearch(), 0u);
  HistoryEvent event;
  EXPECT_FALSE(log.ReadNextEvent(1, &event));
  EXPECT_FALSE(log.GetEvent("x", &event));
  EXPECT_FALSE(log.DeleteEvent("x").ok());
  EXPECT_FALSE(log.ClearAll().ok());

  // A folder that does not exist leaves the log closed.
  EXPECT_FALSE(log.Initialize("/nonexistent-zav-folder/", kFile).ok());
  // Initialize returned before setting open_, so searches are still refused.
  EXPECT_EQ(log.OpenSearch(), 0u);
}

// The files are owner-only and an ordinary sqlite3 reads the table as laid out.
TEST_F(HistoryLogTest, TheFileIsOwnerOnlyAndReadableByPlainSqlite) {
  mask_ = ~uint64_t{0};
  // Something is written first so that the "-wal" and "-shm" files exist beside the database; they
  // are checked while log_ still has it open.
  log_.AddEventText(ENID_Startup, ENT_Information, EST_System);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info;
    ASSERT_EQ(stat((folder_ / kFile + suffix).c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder_ / kFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('events');", -1,
                               &statement, nullptr),
            SQLITE_OK);
  std::vector<std::string> columns;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // The order matters as much as the names: ReadRow takes "SELECT *" by position, and
  // ReadNextEvent expects the rowid right after these eleven, in column 11. A column added or
  // moved here means changing both.
  EXPECT_EQ(columns, (std::vector<std::string>{"Guid", "ExtraLogId", "Type", "EntryTime",
                                               "EventId", "Source", "StrFlag1", "StrFlag2",
                                               "StrFlag3", "IntFlag1", "IntFlag2"}));
}

// Threads whose events share commits each get their own row, and each
// returns only once its row is in.
// Threads reading one search while events are stored and the caller's
// searches are closed: each row goes to one reader only, in order.
TEST_F(HistoryLogTest, ConcurrentReadsOfOneSearchHandOutEachRowOnce) {
  mask_ = ~uint64_t{0};
  constexpr int kEvents = 200;
  // Half of the events are stored before any reader starts, which guarantees at least 100 reads. A
  // reader that reaches the end before the writer is done finishes the search for all four, so the
  // total may lie anywhere from 100 to 200.
  for (int i = 0; i < kEvents / 2; ++i) log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, i, 0);
  uint64_t shared = log_.OpenSearch(":1.1");
  // One vector per reader, so the threads need no lock; they are looked at only after the join.
  std::vector<std::vector<int64_t>> read(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < read.size(); ++t) {
    threads.emplace_back([&, t] {
      HistoryEvent event;
      while (log_.ReadNextEvent(shared, &event)) read[t].push_back(event.IntFlag1);
    });
  }
  threads.emplace_back([&] {
    for (int i = kEvents / 2; i < kEvents; ++i) {
      log_.AddEvent(ENID_UserLogin, ENT_Information, EST_User, i, 0);
      // Nothing is open for this owner. The call contends for the search lock and must leave the
      // shared search alone.
      log_.CloseSearchesOf(":1.2");
    }
  });
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> all;
  size_t total = 0;
  for (const std::vector<int64_t>& values : read) {
    // ReadNextEvent holds the database lock from reading the position to storing the new one, so
    // each reader sees rising values.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(values.begin(), values.end());
    total += values.size();
  }
  // The set drops duplicates: a row handed to two readers would make it smaller than the total.
  EXPECT_EQ(all.size(), total);
  EXPECT_GE(total, size_t{kEvents / 2});
  EXPECT_EQ(*all.begin(), 0);
}

TEST_F(HistoryLogTest, ConcurrentEventsAreAllStored) {
  mask_ = ~uint64_t{0};
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        HistoryEvent event;
        event.IntFlag1 = t;
        event.IntFlag2 = i;
        log_.InsertEvent(&event);
        HistoryEvent found;
        // InsertEvent returns only after the commit that holds its row, even when another thread
        // ran it, so the row must be found at once.
        if (!log_.GetEvent(event.Guid, &found) || found.IntFlag2 != i) ++missing;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missing, 0);

  std::vector<HistoryEvent> events = AllEvents();
  ASSERT_EQ(events.size(), size_t{kThreads * kPerThread});
  std::set<std::string> ids;
  // The next IntFlag2 expected from each thread. A thread queues its next event only after the
  // last one is committed, so its rows have rising rowids however the threads interleave.
  std::vector<int64_t> next(kThreads, 0);
  for (const HistoryEvent& event : events) {
    ids.insert(event.Guid);
    // Each thread's events keep their order.
    EXPECT_EQ(event.IntFlag2, next[event.IntFlag1]++);
  }
  EXPECT_EQ(ids.size(), events.size());
}

// An event whose insert has returned survives the process being killed.
TEST(HistoryLogDurabilityTest, AnInsertedEventSurvivesKill9) {
  TestFolder folder;
  // The child sends the id only after InsertEvent has returned, so once the parent has read it the
  // row is committed and the kill cannot come too early.
  ReportingChild child([&](int report) {
    std::atomic<uint64_t> mask{~uint64_t{0}};
    CHistoryLog log(&mask);
    EXPECT_TRUE(log.Initialize(folder.path(), kFile).ok());
    HistoryEvent event;
    event.StrFlag1 = "before the kill";
    log.InsertEvent(&event);
    (void)!write(report, event.Guid.data(), event.Guid.size());
  });
  ASSERT_TRUE(child.started());
  // Exactly the Guid's 36 characters with no terminator, hence the explicit length when the string
  // is built below.
  char id[36];
  ASSERT_TRUE(child.Read(id, sizeof id));
  ASSERT_TRUE(child.KillAndWait());

  // A mask of 0 does not matter here: it governs storing, not reading.
  std::atomic<uint64_t> mask{0};
  CHistoryLog log(&mask);
  // Opening the database again lets SQLite recover commits still in the write-ahead log, and
  // CREATE TABLE IF NOT EXISTS leaves the existing rows alone.
  ASSERT_TRUE(log.Initialize(folder.path(), kFile).ok());
  HistoryEvent event;
  ASSERT_TRUE(log.GetEvent(std::string(id, 36), &event));
  EXPECT_EQ(event.StrFlag1, "before the kill");
}

}  // namespace
