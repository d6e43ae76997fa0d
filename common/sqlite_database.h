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

  // Opens the file, creating it owner-only when absent. Does nothing while
  // open, whatever the path. Callers learn the outcome from IsOpen.
  void Open(const std::string& path);
  bool IsOpen();

  // Prepares the first statement of `statement` (the rest is ignored), binds
  // the parameters and steps once. Null when the wrapper is not open or the
  // statement cannot be prepared or bound.
  std::unique_ptr<SqlQueryResult> Query(std::string_view statement,
                                        const SqlParameters& parameters = {});
  void FreeResult(std::unique_ptr<SqlQueryResult> result);

  // Query and free in one locked run. True when the statement was prepared;
  // the outcome of its step (a constraint violation, a busy database) is not
  // reported.
  bool Execute(std::string_view statement, const SqlParameters& parameters = {});
  // As Execute, but true only when the step succeeded as well.
  bool ExecuteCompleted(std::string_view statement, const SqlParameters& parameters = {});

  // Runs `work` as one transaction under the wrapper's lock, so no other
  // thread's statement lands inside it: committed when work returns true and
  // the commit succeeds, else rolled back. Transactions nest.
  bool RunInTransaction(const std::function<bool()>& work);

 protected:
  // For operations of derived wrappers that must run whole under the lock.
  platform::CriticalSection* lock() { return &lock_; }

  // As Execute, for the statements a wrapper runs at a high rate: the
  // statement is prepared once and kept (up to kMaxKeptStatements of them).
  // True only when the statement ran to its end; `refused_by_constraint`,
  // when given, tells whether a constraint stopped it.
  bool ExecuteKept(std::string_view statement, const SqlParameters& parameters = {},
                   bool* refused_by_constraint = nullptr);
  static constexpr size_t kMaxKeptStatements = 1024;

 private:
  bool open_ = false;
  sqlite3* connection_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_statements_;
  platform::CriticalSection lock_;
};

#endif  // COMMON_SQLITE_DATABASE_H_
