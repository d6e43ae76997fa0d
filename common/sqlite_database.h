// CSqliteDatabase: one SQLite connection behind one re-entrant lock.
#ifndef COMMON_SQLITE_DATABASE_H_
#define COMMON_SQLITE_DATABASE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/sql_query_result.h"
#include "platform/critical_section.h"
#include "platform/status.h"

struct sqlite3;
struct sqlite3_stmt;

// A value bound to a statement parameter: UTF-8 text or a signed 64-bit
// integer. Values never become part of the statement text. Unsigned values
// do not convert implicitly: callers pass their bit pattern as int64_t.
using SqlParameter = std::variant<std::string, int64_t>;
// Bound in order to ?1, ?2, ...
using SqlParameters = std::vector<SqlParameter>;

class CSqliteDatabase {
 public:
  CSqliteDatabase() = default;
  // Closes the connection; every result must have been freed before.
  ~CSqliteDatabase();
  CSqliteDatabase(const CSqliteDatabase&) = delete;
  CSqliteDatabase& operator=(const CSqliteDatabase&) = delete;

  // Opens the file, creating it owner-only when absent. Ok at once while
  // open, whatever the path.
  platform::Status Open(const std::string& path);
  bool IsOpen();

  // Prepares the first statement of `statement` (the rest is ignored), binds
  // the parameters and steps once (a failed step shows in the result's
  // step_status). Fails when the wrapper is not open or the statement cannot
  // be prepared or bound.
  platform::Result<std::unique_ptr<SqlQueryResult>> Query(std::string_view statement,
                                                          const SqlParameters& parameters = {});
  void FreeResult(std::unique_ptr<SqlQueryResult> result);

  // Query, step and free in one locked run: ok when the statement was
  // prepared and its step succeeded. A full disk reads as IsNoSpace; a
  // duplicate key as IsExists.
  platform::Status Execute(std::string_view statement, const SqlParameters& parameters = {});

  // Runs `work` as one transaction under the wrapper's lock, so no other
  // thread's statement lands inside it: committed when work returns ok and
  // the commit succeeds, else rolled back. Transactions nest.
  platform::Status RunInTransaction(const std::function<platform::Status()>& work);

 protected:
  // For operations of derived wrappers that must run whole under the lock.
  platform::CriticalSection* lock() { return &lock_; }

  // As Execute, for the statements a wrapper runs at a high rate: the
  // statement is prepared once and kept (up to kMaxKeptStatements of them).
  platform::Status ExecuteKept(std::string_view statement, const SqlParameters& parameters = {});
  static constexpr size_t kMaxKeptStatements = 1024;

 private:
  bool open_ = false;
  sqlite3* connection_ = nullptr;
  std::string path_;  // names the database in failures
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_statements_;
  platform::CriticalSection lock_;
};

#endif  // COMMON_SQLITE_DATABASE_H_
