// SqlQueryResult: stepping and column reads over SQLite's statement functions.
#include "common/sql_query_result.h"

#include <sqlite3.h>

#include "common/sqlite_failure.h"
#include "platform/text.h"

SqlQueryResult::SqlQueryResult(sqlite3_stmt* statement)
    : statement_(statement), column_count_(sqlite3_column_count(statement)) {
  // Runs the first step at once, so a new result already stands on its first row, or has none.
  TakeStep();
}

SqlQueryResult::~SqlQueryResult() { sqlite3_finalize(statement_); }

void SqlQueryResult::TakeStep() {
  int rc = sqlite3_step(statement_);
  has_row_ = rc == SQLITE_ROW;
  // Readers see an error as a missing row; writers may ask.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && step_status_.ok()) {
    // Only the first failure is stored, since a later one finds step_status_ no longer ok.
    step_status_ =
        SqliteFailure(sqlite3_db_handle(statement_), rc, "step", sqlite3_sql(statement_));
  }
}

bool SqlQueryResult::Step() {
  // SQLite would reset a finished statement and run it again on the next step, so this must come
  // before TakeStep.
  if (!has_row_) return false;
  TakeStep();
  return has_row_;
}

// SQLite leaves column reads undefined without a current row or with an index out of range, so
// each column reader asks here first.
bool SqlQueryResult::IsReadable(int index) const {
  return has_row_ && index >= 0 && index < column_count_;
}

std::string SqlQueryResult::ColumnText(int index) const {
  if (!IsReadable(index)) return std::string();
  const unsigned char* text = sqlite3_column_text(statement_, index);
  // A NULL column gives a null pointer, which must not reach the string constructor.
  if (text == nullptr) return std::string();
  // The byte count after the text call, so that NUL characters are kept.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, index)));
}

int64_t SqlQueryResult::ColumnInt64(int index) const {
  return IsReadable(index) ? sqlite3_column_int64(statement_, index) : 0;
}

int SqlQueryResult::ColumnType(int index) const {
  return IsReadable(index) ? sqlite3_column_type(statement_, index) : SQLITE_NULL;
}

int SqlQueryResult::ColumnIndex(std::string_view name) const {
  const std::string wanted = platform::AsciiLower(name);
  // Goes from the left, so of two columns with the same name the lower number is returned.
  for (int index = 0; index < column_count_; ++index) {
    const char* column = sqlite3_column_name(statement_, index);
    if (column != nullptr && platform::AsciiLower(column) == wanted) return index;
  }
  return -1;
}
