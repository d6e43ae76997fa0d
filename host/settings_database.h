// CSettingsDatabase: the wrapper through which the settings database is reached.
#ifndef HOST_SETTINGS_DATABASE_H_
#define HOST_SETTINGS_DATABASE_H_

#include <string>

#include "common/sqlite_database.h"

class CSettingsDatabase : public CSqliteDatabase {
 public:
  // Opens folder/file_name unless open already and creates the missing
  // tables (users, userstats, iprangefilters, syncgroups); an older users
  // table gains its SyncGroup column. The failure to open, or to create a
  // table (the database then stays open). Each commit is durable when it
  // returns.
  platform::Status Initialize(const std::string& folder, const std::string& file_name);
};

#endif  // HOST_SETTINGS_DATABASE_H_
