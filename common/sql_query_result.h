// SqlQueryResult: a prepared statement that stands on its current row.
#ifndef COMMON_SQL_QUERY_RESULT_H_
#define COMMON_SQL_QUERY_RESULT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

struct sqlite3_stmt;

// Made by CSqliteDatabase::Query, already stepped once, and given back through
// the FreeResult of the wrapper that made it. Reading and stepping run outside
// the wrapper's lock (the connection is serialized); a result that two threads
// could share is guarded by its users.
class SqlQueryResult {
 public:
  ~SqlQueryResult();
  SqlQueryResult(const SqlQueryResult&) = delete;
  SqlQueryResult& operator=(const SqlQueryResult&) = delete;

  // Number of result columns; 0 for a statement without any.
  int32_t column_count() const { return column_count_; }

  // True while the last step produced a row. Lets readers tell the real end
  // of the rows from a row whose key column happens to be empty.
  bool HasRow() const { return has_row_; }
  // The failure of the first step that failed (a constraint, a busy or full
  // database); the end of the rows is no failure.
  const platform::Status& step_status() const { return step_status_; }

  // Moves to the next row. Once the rows have run out it steps no more (a
  // further step would start the statement over) and keeps returning false.
  bool Step();

  // The number of the first result column named `name` (without regard to
  // ASCII case, as SQL names go); -1, which reads as null, when none is.
  // Readers look their columns up once per statement.
  int ColumnIndex(std::string_view name) const;

  // Columns of the current row. Without a current row, or past the last
  // column, a column reads as null: empty text, 0 and SQLITE_NULL.
  std::string ColumnText(int index) const;
  int64_t ColumnInt64(int index) const;
  int ColumnType(int index) const;

 private:
  friend class CSqliteDatabase;
  // Takes the statement over and runs its first step.
  explicit SqlQueryResult(sqlite3_stmt* statement);

  bool IsReadable(int index) const;
  void TakeStep();

  sqlite3_stmt* statement_;
  int32_t column_count_;
  bool has_row_ = false;
  platform::Status step_status_;
};

#endif  // COMMON_SQL_QUERY_RESULT_H_
