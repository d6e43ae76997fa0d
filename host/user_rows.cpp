// The users and userstats tables: creation, the inserts and the loader's row reader.
#include "host/user_rows.h"

#include "host/stored_date.h"

namespace {

// SyncGroup is missing here on purpose: CreateUserTables adds it afterwards, so a new table and an
// older one reach the same columns by the same step.
constexpr char kCreateUsers[] =
    "CREATE TABLE IF NOT EXISTS users (Guid TEXT PRIMARY KEY, AccessId TEXT, "
    "FriendlyName TEXT, Description TEXT, FriendlyPass TEXT, StorageFolder TEXT, "
    "StrFlags TEXT, Paused INTEGER, BandwidthLimit INTEGER, BandwidthRange INTEGER, "
    "StorageLimit INTEGER, CreateDate INTEGER, IntFlags INTEGER);";
// Fails without effect on a users table that has the column already.
constexpr char kAddSyncGroupColumn[] = "ALTER TABLE users ADD COLUMN SyncGroup TEXT;";
// BW0 to BW12 and ST0 to ST12 hold one value for each index below CUser::kMonths. Changing that
// constant means changing these columns and kInsertStats with it.
constexpr char kCreateStats[] =
    "CREATE TABLE IF NOT EXISTS userstats (Guid TEXT PRIMARY KEY, LastWriteAccess INTEGER, "
    "BandwidthLimitUsed INTEGER, StorageUsed INTEGER, NextCycleDate INTEGER, BW0 INTEGER, "
    "BW1 INTEGER, BW2 INTEGER, BW3 INTEGER, BW4 INTEGER, BW5 INTEGER, BW6 INTEGER, "
    "BW7 INTEGER, BW8 INTEGER, BW9 INTEGER, BW10 INTEGER, BW11 INTEGER, BW12 INTEGER, "
    "ST0 INTEGER, ST1 INTEGER, ST2 INTEGER, ST3 INTEGER, ST4 INTEGER, ST5 INTEGER, "
    "ST6 INTEGER, ST7 INTEGER, ST8 INTEGER, ST9 INTEGER, ST10 INTEGER, ST11 INTEGER, "
    "ST12 INTEGER);";

// Naming the columns makes the insert independent of their order in the table. The placeholders
// are bound by position, so InsertUserRow must pass its fourteen values in exactly this order.
constexpr char kInsertUser[] =
    "INSERT INTO users (Guid, AccessId, FriendlyName, Description, FriendlyPass, StorageFolder, "
    "StrFlags, Paused, BandwidthLimit, BandwidthRange, StorageLimit, CreateDate, IntFlags, "
    "SyncGroup) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// Takes 31 values: five single ones, thirteen BW and thirteen ST. InsertStatsRow builds them in
// this order.
constexpr char kInsertStats[] =
    "INSERT INTO userstats (Guid, LastWriteAccess, BandwidthLimitUsed, StorageUsed, "
    "NextCycleDate, BW0, BW1, BW2, BW3, BW4, BW5, BW6, BW7, BW8, BW9, BW10, BW11, BW12, "
    "ST0, ST1, ST2, ST3, ST4, ST5, ST6, ST7, ST8, ST9, ST10, ST11, ST12) VALUES (?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// Unsigned values go in by their bit pattern and come back the same way.
int64_t Bits(uint64_t value) { return static_cast<int64_t>(value); }

}  // namespace

// The LEFT JOIN keeps a user that has no statistics. With userstats.* first, a lookup of Guid
// would meet the null one of such a user, and its id would read as empty.
const char kSelectUsersWithStats[] =
    "SELECT users.*, userstats.* FROM users LEFT JOIN userstats ON userstats.Guid = users.Guid;";

// Can run again on tables that exist, since both CREATE statements then do nothing. The column is
// added after the first of them because ALTER TABLE needs the users table to be there.
platform::Status CreateUserTables(CSqliteDatabase* database) {
  platform::Status created = database->Execute(kCreateUsers);
  if (!created.ok()) return created;
  // Fails where the column is there already, as in every table made since.
  (void)database->Execute(kAddSyncGroupColumn);
  return database->Execute(kCreateStats);
}

// The creation date comes as a parameter already in stored form, while user.CreationDate holds
// local time. Guid is the primary key, so a second insert for the same user fails instead of
// replacing the row.
platform::Status InsertUserRow(CSqliteDatabase* database, const CUser& user, int64_t create_date) {
  return database->Execute(
      kInsertUser,
      {user.Id, user.AccessId, user.FriendlyName, user.Description, user.FriendlyPass,
       user.StorageFolder, std::string(), int64_t{user.ManuallyPaused ? 1 : 0},
       Bits(user.BandwidthLimit), int64_t{user.BandwidthCycle}, Bits(user.StorageLimit),
       create_date, int64_t{user.UserType}, user.SyncGroupId});
}

platform::Status InsertStatsRow(CSqliteDatabase* database, const CUser& user) {
  // Both dates are kept in UTC, so they are converted without the local time step that
  // CreationDate needs.
  SqlParameters values = {user.Id, StoredTimeFromDate(user.LastWriteAccess),
                          Bits(user.BandwidthUsed), Bits(user.StorageUsed),
                          StoredTimeFromDate(user.NextCycleDate)};
  // Appends month 0 first, all of BW before all of ST, to match the placeholders.
  for (const std::atomic<uint64_t>& month : user.BW) values.emplace_back(Bits(month));
  for (const std::atomic<uint64_t>& month : user.ST) values.emplace_back(Bits(month));
  return database->Execute(kInsertStats, values);
}

// Keeps a reference to `rows`, which must outlive the reader. Only column numbers are stored, so
// one reader serves every row of the result.
UserRowReader::UserRowReader(const SqlQueryResult& rows)
    : rows_(rows),
      id_(rows.ColumnIndex("Guid")),
      access_id_(rows.ColumnIndex("AccessId")),
      friendly_name_(rows.ColumnIndex("FriendlyName")),
      description_(rows.ColumnIndex("Description")),
      friendly_pass_(rows.ColumnIndex("FriendlyPass")),
      storage_folder_(rows.ColumnIndex("StorageFolder")),
      paused_(rows.ColumnIndex("Paused")),
      bandwidth_limit_(rows.ColumnIndex("BandwidthLimit")),
      bandwidth_range_(rows.ColumnIndex("BandwidthRange")),
      storage_limit_(rows.ColumnIndex("StorageLimit")),
      create_date_(rows.ColumnIndex("CreateDate")),
      int_flags_(rows.ColumnIndex("IntFlags")),
      sync_group_(rows.ColumnIndex("SyncGroup")),
      last_write_access_(rows.ColumnIndex("LastWriteAccess")),
      bandwidth_limit_used_(rows.ColumnIndex("BandwidthLimitUsed")),
      storage_used_(rows.ColumnIndex("StorageUsed")),
      next_cycle_date_(rows.ColumnIndex("NextCycleDate")) {
  for (int month = 0; month < CUser::kMonths; ++month) {
    // Builds the names BW0 to BW12, and ST0 to ST12 below, as kCreateStats spells them.
    bandwidth_months_[month] = rows.ColumnIndex("BW" + std::to_string(month));
    storage_months_[month] = rows.ColumnIndex("ST" + std::to_string(month));
  }
}

std::string UserRowReader::Id() const { return rows_.ColumnText(id_); }

// Reads the row the result stands on; stepping to the next one is left to the caller. Members
// without a column, such as the session texts and StorageAvailable, keep their values.
void UserRowReader::Read(CUser* user) const {
  auto number = [&](int column) { return rows_.ColumnInt64(column); };
  user->Id = rows_.ColumnText(id_);
  user->AccessId = rows_.ColumnText(access_id_);
  user->FriendlyName = rows_.ColumnText(friendly_name_);
  user->Description = rows_.ColumnText(description_);
  user->FriendlyPass = rows_.ColumnText(friendly_pass_);
  user->StorageFolder = rows_.ColumnText(storage_folder_);
  // Only a stored 1 means paused; 0, null and other numbers mean not paused.
  user->ManuallyPaused = number(paused_) == 1;
  // Undoes Bits: UINT64_MAX is stored as -1 and becomes UINT64_MAX again here.
  user->BandwidthLimit = static_cast<uint64_t>(number(bandwidth_limit_));
  user->BandwidthCycle = static_cast<int32_t>(number(bandwidth_range_));
  user->StorageLimit = static_cast<uint64_t>(number(storage_limit_));
  // Stored as UTC but held in local time, unlike the two statistics dates below.
  user->CreationDate = LocalDateFromStoredUtc(number(create_date_));
  user->UserType = static_cast<int32_t>(number(int_flags_));
  user->SyncGroupId = rows_.ColumnText(sync_group_);
  user->LastWriteAccess = DateFromStoredTime(number(last_write_access_));
  user->BandwidthUsed = static_cast<uint64_t>(number(bandwidth_limit_used_));
  user->StorageUsed = static_cast<uint64_t>(number(storage_used_));
  user->NextCycleDate = DateFromStoredTime(number(next_cycle_date_));
  for (int month = 0; month < CUser::kMonths; ++month) {
    user->BW[month] = static_cast<uint64_t>(number(bandwidth_months_[month]));
    user->ST[month] = static_cast<uint64_t>(number(storage_months_[month]));
  }
}
