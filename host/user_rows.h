// The users and userstats tables: their statements, and a user's rows written and read back.
#ifndef HOST_USER_ROWS_H_
#define HOST_USER_ROWS_H_

#include <cstdint>
#include <string>

#include "common/sql_query_result.h"
#include "common/sqlite_database.h"
#include "host/user.h"
#include "platform/status.h"

// Creates the two tables when missing; an older users table gains its
// SyncGroup column.
platform::Status CreateUserTables(CSqliteDatabase* database);

// The settings row with the given stored creation date, and the statistics
// row; under the user's field lock.
platform::Status InsertUserRow(CSqliteDatabase* database, const CUser& user, int64_t create_date)
    REQUIRES(user.Lock);
platform::Status InsertStatsRow(CSqliteDatabase* database, const CUser& user) REQUIRES(user.Lock);

// Every users row in row order, each with its userstats row beside it (all
// nulls for a user without one).
extern const char kSelectUsersWithStats[];

// Reads the rows of kSelectUsersWithStats. The columns are found by name once,
// so a table with further or reordered columns reads the same; a column the
// table lacks reads as null (0 or empty).
class UserRowReader {
 public:
  explicit UserRowReader(const SqlQueryResult& rows);

  // The current row's key; empty for a row without one.
  std::string Id() const;
  // The stored settings and statistics of the current row; under the user's
  // field lock.
  void Read(CUser* user) const REQUIRES(user->Lock);

 private:
  const SqlQueryResult& rows_;
  // Column numbers. The first Guid of the join is the users row's.
  int id_, access_id_, friendly_name_, description_, friendly_pass_, storage_folder_, paused_,
      bandwidth_limit_, bandwidth_range_, storage_limit_, create_date_, int_flags_, sync_group_,
      last_write_access_, bandwidth_limit_used_, storage_used_, next_cycle_date_;
  int bandwidth_months_[CUser::kMonths], storage_months_[CUser::kMonths];
};

#endif  // HOST_USER_ROWS_H_
